// The PMAC communication library, which reaches PMAC motion-controller
// boards: the calling contract of its entry points, the process-wide table
// they are bound into, and its loading.
//
// Every entry takes the board number first. The variable reads answer the
// caller's default where the board gives no value; the writes' answers mean
// nothing. The library is bound whole: a library without any one of the
// entries is refused, also those the system never calls.
#pragma once

#include <cstdint>

#include "base/entry_table.h"
#include "base/errors.h"
#include "platform/events.h"
#include "platform/process.h"

// The interrupt callback of PmacINTRFuncCallInit (never called here).
typedef void (*mc_pmac_intr_callback_t)(std::uint32_t status);

// Every entry point in the order the binding looks them up.
// X(name, result, parameters)
#define MC_PMAC_ENTRY_LIST(X)                                                                                \
    X(PmacGetVariableLong, long, (std::int32_t board, char letter, std::uint16_t number, long fallback))     \
    X(PmacGetVariableDouble, double,                                                                         \
      (std::int32_t board, char letter, std::uint16_t number, double fallback))                              \
    X(PmacSetVariableLong, int, (std::int32_t board, char letter, std::uint16_t number, long value))         \
    X(PmacSetVariableDouble, int, (std::int32_t board, char letter, std::uint16_t number, double value))     \
    X(PmacGetResponseA, int, (std::int32_t board, char* reply, std::uint32_t size, const char* command))     \
    X(OpenPmacDevice, int, (std::int32_t board))                                                             \
    X(ClosePmacDevice, int, (std::int32_t board))                                                            \
    X(PmacGetLineA, int, (std::int32_t board, char* line, std::uint32_t size))                               \
    X(PmacReadReady, int, (std::int32_t board))                                                              \
    X(PmacINTRFireEventInit, int, (std::int32_t board, pf_event_t event, std::uint32_t mask))                \
    X(PmacINTRFuncCallInit, int, (std::int32_t board, mc_pmac_intr_callback_t callback, std::uint32_t mask)) \
    X(PmacINTRTerminate, int, (std::int32_t board))                                                          \
    X(PmacFlush, int, (std::int32_t board))                                                                  \
    X(PmacDownloadA, int, (std::int32_t board, const char* file, int macro, int map, int log, int download)) \
    X(PmacAbortDownload, int, (std::int32_t board))                                                          \
    X(PmacSetMaxDownloadErrors, int, (std::int32_t board, std::uint32_t max))                                \
    X(PmacConfigure, int, (std::int32_t board, void* window))

// mc_pmac_<name>_fn: the type of one entry point.
#define MC_PMAC_FN_TYPE(name, result, parameters) typedef result(*mc_pmac_##name##_fn) parameters;
MC_PMAC_ENTRY_LIST(MC_PMAC_FN_TYPE)
#undef MC_PMAC_FN_TYPE

// One function pointer per entry point, all null while the library is not loaded.
struct mc_pmac_entry_points_t {
#define MC_PMAC_MEMBER(name, result, parameters) mc_pmac_##name##_fn name;
    MC_PMAC_ENTRY_LIST(MC_PMAC_MEMBER)
#undef MC_PMAC_MEMBER
};

extern mc_pmac_entry_points_t mc_pmac_entry_points;

// The library's two file names and the text that stands for a name when
// the host's version is unknown (the load then fails and names it).
inline constexpr const char* MC_PMAC_LIBRARY = "PComm32.dll";
inline constexpr const char* MC_PMAC_LIBRARY_NT4 = "PMAC.DLL";
inline constexpr const char* MC_PMAC_LIBRARY_UNKNOWN_OS = "- unable to get OS information";
// The interrupt sources whose interrupts signal the hooked event.
inline constexpr std::uint32_t MC_PMAC_INTR_MASK = 0xDF;

// The file name for a host: NT 4 has the old name, every other host the
// current one; null (the version unknown) gives the stand-in text.
const char* mc_pmac_library_name(const pf_os_version_t* version);

// Loads the library for this host and binds all its entries; the messages
// are printed here. ERR_PMAC_NO_DLL without a loadable library,
// ERR_PMAC_FUNCTION_MAP when an entry is missing; either leaves nothing loaded.
err_code_t mc_pmac_load_library();
bool mc_pmac_library_loaded();
// Nulls every entry and releases the library.
void mc_pmac_unload_library();

// For tests: the entry of that name calls address from now on, across loads
// too (null: the library's own again). False without such an entry.
bool mc_pmac_replace_entry(const char* name, void* address);
// For tests: where the load asks for the host's version (null: the host).
void mc_pmac_set_version_source(bool (*source)(pf_os_version_t* version));
// The named table behind mc_pmac_entry_points.
const u_entry_table_t& mc_pmac_entry_table();
