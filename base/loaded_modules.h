// The modules (shared libraries) loaded in the process, printed as a list.
#pragma once

#include <ctime>
#include <string>

struct nt_module_t {
    std::string path;     // full path
    std::string name;     // file name, after the last separator
    std::string location; // the directory, up to that separator
    int version[4];       // -1 where unknown
    long long size;       // bytes
    std::time_t modified;
};

// Prints every module but the executable through the print hook, sorted by
// file name, with version, size, last-modified time and location.
void ntGetLoadedModules();
// Orders two modules by file name without case: <0, 0 or >0.
int ntCompareModuleNames(const nt_module_t* a, const nt_module_t* b);
// The four version numbers of a module file, all -1 when it has none.
void ntGetModuleVersion(const char* module_path, nt_module_t* entry);
