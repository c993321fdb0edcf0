/*
 * Drives the USDED2 display through entry points bound by name from the encoder library, held in
 * one table that stays bound once loaded. pi_usded2_open loads the library when needed, takes the
 * bus address from posInstrDevice, can reset a running bus, then starts it with InitializeSEI and
 * confirms with IsInitialized; a failed start closes the bus again. Reset, zero and pos need the
 * library already loaded, and for another instrument type they succeed without calling it. Zero
 * and pos read the bus address again on each call.
 */
#include "position/pi_usded2.h"

#include <cmath>
#include <cstring>
#include <iterator>

#include "base/entry_table.h"
#include "base/hooks.h"
#include "config/sysinfo.h"
#include "platform/state_reset.h"

namespace {

// Each entry answers 0 on success.
typedef int (*initialize_fn)(int address, int flags);
typedef int (*status_fn)();
typedef int (*address_fn)(int address);
typedef int (*get_position_fn)(int address, float* position);

// Looked up in this order; the last three are bound but never called.
enum entry_index {
    // These index entries[], so the enum and the table must list the entry points in the same
    // order.
    INITIALIZE_SEI,
    IS_INITIALIZED,
    CLOSE_SEI,
    RESET_SEI,
    SET_ORIGIN,
    GET_POSITION1,
    GET_POSITION2,
    SET_POSITION1,
    SET_POSITION2,
};

u_entry_t entries[] = {
    {"InitializeSEI", true},   {"IsInitialized", true},   {"CloseSEI", true},
    {"ResetSEI", true},        {"ED2SetOrigin", true},    {"ED2GetPosition1", true},
    {"ED2GetPosition2", true}, {"ED2SetPosition1", true}, {"ED2SetPosition2", true},
};

u_entry_table_t table = {USDED2_LIBRARY, entries, std::size(entries)};

// The caller picks F, so it must be the typedef that matches entry i; a wrong one calls the entry
// with the wrong arguments.
template <class F> F entry(entry_index i) { return u_entry_fn<F>(entries[i]); }

// Flags of InitializeSEI: a first start, and a start after a reset.
constexpr int flags_start = 44;
constexpr int flags_after_reset = 4;

bool is_usded2(const sysinfo_t* si) { return si != nullptr && si->posInstrType == POSINSTR_USDED2; }

// Only the last character counts: "COM3" gives address 3, so addresses run 0 to 9, and a null or
// empty device fails with ERR_INVALID_PARAM before any library call.
err_code_t bus_address(const sysinfo_t* si, int* address)
{
    const char* device = si->posInstrDevice != nullptr ? si->posInstrDevice : "";
    std::size_t length = std::strlen(device);
    char last = length > 0 ? device[length - 1] : '\0';
    if (last < '0' || last > '9') {
        gl_PrintHook("\"%s\" does not end with a digit\r\n", device);
        return ERR_INVALID_PARAM;
    }
    *address = last - '0';
    return 0;
}

err_code_t usded2_open_steps(sysinfo_t* si, std::uint8_t reset)
{
    // A failed load skips the address check and returns the load's own error.
    err_code_t err = usded2_lib_loaded() ? 0 : usded2_load_lib(si);
    int address = 0;
    if (err == 0)
        err = bus_address(si, &address);
    if (err != 0)
        return err;
    int flags = flags_start;
    // Only reset 1 checks for a running bus; any other value starts with the first-start flags.
    // The reset's own result is ignored.
    if (reset == 1) {
        if (entry<status_fn>(IS_INITIALIZED)() != 0)
            pi_usded2_reset(si);
        flags = flags_after_reset;
    }
    if (entry<initialize_fn>(INITIALIZE_SEI)(address, flags) != 0) {
        gl_PrintHook("InitializeSEI() failed\n");
        return ERR_POS_INSTR_COMM;
    }
    // A zero answer from InitializeSEI is not enough; the bus must also report itself started.
    if (entry<status_fn>(IS_INITIALIZED)() == 0) {
        gl_PrintHook("IsInitialized() returned NOT INITIALIZED\n");
        return ERR_POS_INSTR_COMM;
    }
    return 0;
}

// A test's case starts with the library not loaded.
[[maybe_unused]] const bool usded2_state_registered = pf_state_register(
    "USDED2 encoder library",
    [] {
        u_entry_release(&table);
        u_entry_restore(&table);
    },
    PF_STATE_SETTINGS);

} // namespace

bool usded2_lib_loaded() { return u_entry_is_bound(&table); }

err_code_t usded2_load_lib(sysinfo_t* si)
{
    if (!is_usded2(si))
        return ERR_INVALID_PARAM;
    const char* missing = nullptr;
    u_bind_result_t bound = u_entry_bind(&table, &missing);
    // An already bound table counts as loaded, so opening again does not bind twice.
    if (bound == U_BIND_OK || bound == U_BIND_ALREADY_BOUND)
        return 0;
    if (bound == U_BIND_MISSING_ENTRY)
        gl_PrintHook("usded2_load_lib: %s has no entry point %s\n", USDED2_LIBRARY, missing);
    else
        gl_PrintHook("usded2_load_lib: cannot load %s\n", USDED2_LIBRARY);
    return ERR_USDED2_UNABLE_TO_LOAD_LIB;
}

err_code_t usded2_unload_lib()
{
    if (!usded2_lib_loaded())
        return ERR_USDED2_LIB_NOT_LOADED;
    u_entry_release(&table);
    return 0;
}

err_code_t pi_usded2_open(sysinfo_t* si, std::uint8_t reset)
{
    if (!is_usded2(si))
        return ERR_INVALID_PARAM;
    // Any failure after the type check closes the bus, so a half-started one is not left open; the
    // library stays bound.
    err_code_t err = usded2_open_steps(si, reset);
    if (err != 0)
        pi_usded2_close(si);
    return err;
}

void pi_usded2_close(sysinfo_t* si)
{
    // Does nothing without a loaded library, which is why every failed open can call it.
    if (usded2_lib_loaded() && is_usded2(si))
        entry<status_fn>(CLOSE_SEI)();
}

err_code_t pi_usded2_reset(sysinfo_t* si)
{
    if (!usded2_lib_loaded())
        return ERR_USDED2_LIB_NOT_LOADED;
    // Another instrument type is no error here; the call returns 0 and leaves the library alone.
    if (!is_usded2(si))
        return 0;
    if (entry<status_fn>(RESET_SEI)() != 0) {
        gl_PrintHook("pi_usded2_reset() failed");
        return ERR_POS_INSTR_COMM;
    }
    return 0;
}

err_code_t pi_usded2_zero(sysinfo_t* si)
{
    if (!usded2_lib_loaded())
        return ERR_USDED2_LIB_NOT_LOADED;
    if (!is_usded2(si))
        return 0;
    int address = 0;
    err_code_t err = bus_address(si, &address);
    if (err == 0 && entry<address_fn>(SET_ORIGIN)(address) != 0) {
        gl_PrintHook("pi_usded2_zero() failed");
        err = ERR_POS_INSTR_COMM;
    }
    return err;
}

err_code_t pi_usded2_pos(sysinfo_t* si, double* value)
{
    if (!usded2_lib_loaded())
        return ERR_USDED2_LIB_NOT_LOADED;
    if (value == nullptr)
        return ERR_INVALID_PARAM;
    *value = HUGE_VAL;
    if (!is_usded2(si))
        return 0;
    int address = 0;
    err_code_t err = bus_address(si, &address);
    if (err != 0)
        return err;
    float position = 0;
    if (entry<get_position_fn>(GET_POSITION1)(address, &position) != 0) {
        gl_PrintHook("pi_usded2_pos() failed");
        return ERR_POS_INSTR_COMM;
    }
    *value = position;
    return 0;
}
