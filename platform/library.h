// Dynamic libraries, loaded by the system's own file name ("VornCANopen.dll").
//
// A name without a directory part, or a relative one, is looked up only in
// the directory of the executable, and then in the test directory when a
// test has set one; never through a search path that the environment or the
// current directory could change. An absolute name is loaded as given.
//
// The system's file name is mapped to the host's in one place,
// pf_library_file_name: Windows hosts keep it; POSIX hosts replace a final
// ".dll" (in any case) by ".so", so the stand-in for "VornCANopen.dll" is
// built as "VornCANopen.so".
#pragma once

#include <cstdint>
#include <string>

typedef std::intptr_t pf_library_t;

enum pf_library_result_t {
    PF_LIBRARY_OK,
    // No such file where the library is looked for.
    PF_LIBRARY_MISSING,
    // A file is there but the host cannot load it.
    PF_LIBRARY_INVALID,
    // The library has no entry point of that name.
    PF_LIBRARY_NO_ENTRY,
    // A handle that was not given out.
    PF_LIBRARY_NOT_OPEN,
};

// Loads the library; *host_error, when given, receives the host's error
// number of a failure (0 on success).
pf_library_result_t pf_library_load(const char* name, pf_library_t* library, int* host_error = nullptr);
// Looks up an entry point by name into *address (null on failure).
pf_library_result_t pf_library_entry(pf_library_t library, const char* entry, void** address,
                                     int* host_error = nullptr);
// Unloads the library and gives the handle back.
bool pf_library_release(pf_library_t library);
// The host's file name for the system's file name.
std::string pf_library_file_name(const char* name);
// For tests: one more directory to look in after the executable's (null or
// empty: none).
void pf_library_set_test_directory(const char* directory);
