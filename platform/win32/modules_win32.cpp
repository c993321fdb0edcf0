// The process-status library is loaded only while the modules are listed, as
// older systems do not always have it.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "platform/modules.h"
#include "platform/win32/text_win32.h"

namespace {

using enum_modules_fn = BOOL(WINAPI*)(HANDLE, HMODULE*, DWORD, DWORD*);
using module_name_fn = DWORD(WINAPI*)(HANDLE, HMODULE, wchar_t*, DWORD);

// Frees the module when a holder goes out of scope, so the process-status library is released on
// every return path of pf_loaded_modules, early error returns included.
struct LoadedLibrary {
    HMODULE module = nullptr;
    ~LoadedLibrary()
    {
        if (module != nullptr)
            FreeLibrary(module);
    }
};

// The version information block of a file; empty when it has none.
std::vector<unsigned char> version_info(const std::wstring& path)
{
    // The size is 0 when the file has no version resource or cannot be read, and a failed fetch
    // also clears the block, so callers only need to test for empty.
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<unsigned char> block(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
        block.clear();
    return block;
}

// The record that a module's DllGetVersion fills in.
struct DllVersion {
    DWORD size;
    DWORD major;
    DWORD minor;
    DWORD build;
    DWORD platform;
    DWORD flags;
    ULONGLONG version;
};
// Six DWORDs fill 24 bytes, so the 64-bit field sits at offset 24 with no padding; the size field
// handed to the module is this total.
static_assert(sizeof(DllVersion) == 32);
using dll_get_version_fn = HRESULT(CALLBACK*)(DllVersion*);

} // namespace

// Clears the list and the flag first, so every error return leaves no paths. Each missing entry
// point or failed call has its own result code.
pf_modules_result_t pf_loaded_modules(std::vector<std::string>& paths, std::size_t limit, bool* too_many)
{
    paths.clear();
    if (too_many != nullptr)
        *too_many = false;
    LoadedLibrary psapi;
    psapi.module = LoadLibraryW(L"PSAPI.DLL");
    if (psapi.module == nullptr)
        return PF_MODULES_NO_LIBRARY;
    auto enum_modules = reinterpret_cast<enum_modules_fn>(
        reinterpret_cast<void*>(GetProcAddress(psapi.module, "EnumProcessModules")));
    if (enum_modules == nullptr)
        return PF_MODULES_NO_ENUM_ENTRY;
    // The wide form of the name entry, as the library's paths are UTF-8.
    auto module_name = reinterpret_cast<module_name_fn>(
        reinterpret_cast<void*>(GetProcAddress(psapi.module, "GetModuleFileNameExW")));
    if (module_name == nullptr)
        return PF_MODULES_NO_NAME_ENTRY;
    // Room for one more than the limit tells whether there are too many.
    std::vector<HMODULE> modules(limit + 1);
    DWORD needed = 0;
    if (!enum_modules(GetCurrentProcess(), modules.data(),
                      static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed))
        return PF_MODULES_ENUM_FAILED;
    std::size_t count = std::min<std::size_t>(needed / sizeof(HMODULE), modules.size());
    if (count > limit) {
        count = limit;
        if (too_many != nullptr)
            *too_many = true;
    }
    for (std::size_t i = 0; i < count; ++i) {
        wchar_t path[MAX_PATH] = {};
        DWORD n = module_name(GetCurrentProcess(), modules[i], path, MAX_PATH);
        // Stops at the first failed name; any paths already gathered stay in the list.
        if (n == 0)
            return PF_MODULES_NAME_FAILED;
        paths.push_back(pf_narrow_text(path, n));
    }
    return PF_MODULES_OK;
}

// All four parts start at -1. The file's version resource is tried first, and DllGetVersion is
// tried only if that fails.
bool pf_module_version(const std::string& path, int version[4])
{
    std::fill(version, version + 4, -1);
    std::wstring wide = pf_wide_text(path.c_str());
    std::vector<unsigned char> block = version_info(wide);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    if (!block.empty() && VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) &&
        fixed != nullptr && size >= sizeof(VS_FIXEDFILEINFO)) {
        // The high half of the MS word holds the major part and the low half the minor; for
        // example, 0x00060001 gives 6 and 1. The LS word holds build and revision in the same way.
        version[0] = HIWORD(fixed->dwFileVersionMS);
        version[1] = LOWORD(fixed->dwFileVersionMS);
        version[2] = HIWORD(fixed->dwFileVersionLS);
        version[3] = LOWORD(fixed->dwFileVersionLS);
        return true;
    }
    // Without version information a loaded module may still tell its version itself.
    HMODULE module = GetModuleHandleW(wide.c_str());
    if (module == nullptr)
        return false;
    auto get_version = reinterpret_cast<dll_get_version_fn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetVersion")));
    DllVersion info{};
    info.size = sizeof info;
    if (get_version == nullptr || FAILED(get_version(&info)))
        return false;
    // Shifts of 48, 32, 16 and 0 take the four parts, so 0x0005000600070008 gives 5.6.7.8. The
    // older fields fill only three parts, and the fourth stays -1.
    if (info.version != 0) {
        for (int i = 0; i < 4; ++i)
            version[i] = static_cast<int>((info.version >> (48 - 16 * i)) & 0xFFFF);
    } else {
        version[0] = static_cast<int>(info.major);
        version[1] = static_cast<int>(info.minor);
        version[2] = static_cast<int>(info.build);
    }
    return true;
}

bool pf_file_internal_name(const char* path, std::string& name)
{
    name.clear();
    if (path == nullptr)
        return false;
    std::vector<unsigned char> block = version_info(pf_wide_text(path));
    wchar_t* text = nullptr;
    UINT length = 0;
    // Only the one string table named in the query is read; a file whose strings sit under another
    // language or code page gives false.
    if (block.empty() ||
        !VerQueryValueW(block.data(), L"\\StringFileInfo\\040904b0\\InternalName",
                        reinterpret_cast<void**>(&text), &length) ||
        text == nullptr)
        return false;
    // The length may count a terminating null, and wcsnlen drops it so that it does not end up in
    // the name.
    name = pf_narrow_text(text, wcsnlen(text, length));
    return true;
}
