/*
 * Lists the shared libraries loaded in the process. ntGetLoadedModules asks the platform for up to
 * 255 module paths; for each platform failure it prints the step that failed and stops. For each
 * path after the first it builds an nt_module_t with size, modification time, version, file name
 * and directory. The list is then sorted by name without case and printed as a table whose first
 * column is as wide as the longest name.
 */
#include "base/loaded_modules.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/hooks.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/text_case.h"

namespace {

// Prefix of every message this file prints.
constexpr const char* self = "ntGetLoadedModules";
constexpr std::size_t max_modules = 255;

std::string version_text(const int v[4])
{
    char text[64] = "";
    if (v[0] < 0)
        return text;
    if (v[3] < 0)
        std::snprintf(text, sizeof text, "%d.%d.%d", v[0], v[1], v[2]);
    else
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", v[0], v[1], v[2], v[3]);
    return text;
}

// Month/day/year and a 12-hour clock with AM or PM; empty text when the platform cannot convert
// the time.
std::string time_text(std::time_t t)
{
    std::tm local{};
    char text[64] = "";
    if (pf_local_time(t, &local))
        std::strftime(text, sizeof text, "%m/%d/%Y %I:%M %p", &local);
    return text;
}

} // namespace

int ntCompareModuleNames(const nt_module_t* a, const nt_module_t* b)
{
    return pf_compare_nocase(a->name, b->name);
}

void ntGetModuleVersion(const char* module_path, nt_module_t* entry)
{
    int version[4] = {-1, -1, -1, -1};
    // A failed lookup may have filled some fields, so all four are reset to -1 before the copy.
    if (module_path == nullptr || !pf_module_version(module_path, version))
        std::fill(version, version + 4, -1);
    std::copy(version, version + 4, entry->version);
}

void ntGetLoadedModules()
{
    std::vector<std::string> paths;
    bool too_many = false;
    switch (pf_loaded_modules(paths, max_modules, &too_many)) {
    case PF_MODULES_OK:
        break;
    case PF_MODULES_NO_LIBRARY:
        gl_PrintHook("%s: LoadLibrary(\"PSAPI.DLL\") failed\n", self);
        return;
    case PF_MODULES_NO_ENUM_ENTRY:
        gl_PrintHook("%s: GetProcAddress(\"EnumProcessModules\") failed\n", self);
        return;
    case PF_MODULES_NO_NAME_ENTRY:
        gl_PrintHook("%s: GetProcAddress(\"GetModuleFileNameExA\") failed\n", self);
        return;
    case PF_MODULES_ENUM_FAILED:
        gl_PrintHook("%s: EnumProcessModules failed\n", self);
        return;
    case PF_MODULES_NAME_FAILED:
        gl_PrintHook("%s: GetModuleFileNameExA failed\n", self);
        return;
    }
    // An over-long list is refused as a whole; nothing but this message is printed.
    if (too_many) {
        gl_PrintHook("%s: Too many loaded modules\n", self);
        return;
    }
    // The first path is left out of the listing, so a single path means there are no libraries to
    // show.
    if (paths.size() <= 1) {
        gl_PrintHook("%s: No loaded DLLs\n", self);
        return;
    }
    const char separator = pf_path_separator();
    std::vector<nt_module_t> modules;
    for (std::size_t i = 1; i < paths.size(); ++i) {
        nt_module_t m{};
        m.path = paths[i];
        // One module whose size and time cannot be read abandons the whole listing.
        if (!pf_file_size_time(m.path.c_str(), &m.size, &m.modified)) {
            gl_PrintHook("%s: _stat(\"%s\") failed\n", self, m.path.c_str());
            return;
        }
        ntGetModuleVersion(m.path.c_str(), &m);
        // With no separator the whole path becomes the name and the location stays empty;
        // "/lib/x.so" gives name "x.so" and location "/lib".
        std::size_t cut = m.path.find_last_of(separator);
        m.name = cut == std::string::npos ? m.path : m.path.substr(cut + 1);
        m.location = cut == std::string::npos ? std::string() : m.path.substr(0, cut);
        modules.push_back(std::move(m));
    }
    // A stable sort keeps the platform's order among names that are equal without case.
    std::stable_sort(modules.begin(), modules.end(), [](const nt_module_t& a, const nt_module_t& b) {
        return ntCompareModuleNames(&a, &b) < 0;
    });
    int width = 0;
    for (const auto& m : modules)
        width = std::max(width, static_cast<int>(m.name.size()));
    gl_PrintHook("\n%d loaded DLLs (file name, version, size in bytes, last modified, location):\n",
                 static_cast<int>(modules.size()));
    for (const auto& m : modules) {
        // The size is printed with %lld to match its long long field; the version column is
        // right-aligned in 25 characters.
        gl_PrintHook("%-*s  %25s  %8lld  %s  %s\n", width, m.name.c_str(), version_text(m.version).c_str(),
                     m.size, time_text(m.modified).c_str(), m.location.c_str());
    }
    gl_PrintHook("\n");
}
