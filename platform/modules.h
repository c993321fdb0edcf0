// The modules (the executable and its shared libraries) loaded in the
// process, and the version information that files carry.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

enum pf_modules_result_t {
    PF_MODULES_OK,
    PF_MODULES_NO_LIBRARY,    // the host's module-listing library is missing
    PF_MODULES_NO_ENUM_ENTRY, // it lacks its enumeration entry point
    PF_MODULES_NO_NAME_ENTRY, // it lacks its file-name entry point
    PF_MODULES_ENUM_FAILED,   // the enumeration failed
    PF_MODULES_NAME_FAILED,   // a module's file name could not be read
};
// The full paths of the loaded modules, the executable first, at most limit
// of them; more make *too_many true.
pf_modules_result_t pf_loaded_modules(std::vector<std::string>& paths, std::size_t limit, bool* too_many);
// The four numbers of a module's file version; false when it has none.
bool pf_module_version(const std::string& path, int version[4]);
// The internal-name text of a file's version information; false when the
// file carries none.
bool pf_file_internal_name(const char* path, std::string& name);
