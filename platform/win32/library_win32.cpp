// Libraries on Windows are loaded by full path; with the altered search
// order the libraries they depend on are found beside them first, not in the
// current directory.
#include <windows.h>

#include "platform/internal/concurrency_host.h"
#include "platform/win32/text_win32.h"

pf_host_library_try_t pf_host_library_open(const std::string& path, void** module, int* error)
{
    *module = nullptr;
    *error = 0;
    std::wstring wide = pf_wide_text(path.c_str());
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        *error = static_cast<int>(GetLastError());
        return pf_host_library_try_t::missing;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        *error = ERROR_BAD_EXE_FORMAT;
        return pf_host_library_try_t::invalid;
    }
    HMODULE m = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (m == nullptr) {
        *error = static_cast<int>(GetLastError());
        return pf_host_library_try_t::invalid;
    }
    *module = m;
    return pf_host_library_try_t::loaded;
}

void* pf_host_library_entry(void* module, const char* entry, int* error)
{
    FARPROC address = GetProcAddress(static_cast<HMODULE>(module), entry);
    *error = address == nullptr ? static_cast<int>(GetLastError()) : 0;
    return reinterpret_cast<void*>(address);
}

void pf_host_library_close(void* module)
{
    if (module != nullptr)
        FreeLibrary(static_cast<HMODULE>(module));
}

std::string pf_host_library_file_name(const char* name) { return name == nullptr ? "" : name; }
