// The loaded modules are the files mapped executable into the process, as
// /proc/self/maps lists them. ELF files carry no version resources.
#include "platform/modules.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/process.h"

// Lists the executable first, then each absolute path that is mapped executable, in the order of
// the maps file. Repeats are dropped by a linear search. The cut to limit comes only after the
// whole file is read, so with limit 0 the list is empty and too_many is set.
pf_modules_result_t pf_loaded_modules(std::vector<std::string>& paths, std::size_t limit, bool* too_many)
{
    paths.clear();
    if (too_many != nullptr)
        *too_many = false;
    std::ifstream maps("/proc/self/maps");
    if (!maps)
        return PF_MODULES_ENUM_FAILED;
    std::string exe = pf_executable_path();
    if (!exe.empty())
        paths.push_back(exe);
    std::string line;
    while (std::getline(maps, line)) {
        // address perms offset device inode path
        std::istringstream fields(line);
        std::string address, perms, offset, device, inode;
        fields >> address >> perms >> offset >> device >> inode;
        std::string path;
        std::getline(fields >> std::ws, path);
        // perms reads like "r-xp", and its third letter marks execute rights. Anonymous mappings
        // and ones such as "[vdso]" have no leading '/'.
        if (perms.size() < 3 || perms[2] != 'x' || path.empty() || path[0] != '/')
            continue;
        if (std::find(paths.begin(), paths.end(), path) == paths.end())
            paths.push_back(path);
    }
    if (paths.size() > limit) {
        paths.resize(limit);
        if (too_many != nullptr)
            *too_many = true;
    }
    return PF_MODULES_OK;
}

// Always reports no version: all four parts are -1.
bool pf_module_version(const std::string&, int version[4])
{
    std::fill(version, version + 4, -1);
    return false;
}

bool pf_file_internal_name(const char*, std::string& name)
{
    name.clear();
    return false;
}
