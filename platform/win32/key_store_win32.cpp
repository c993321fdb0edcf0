// The store is the host's registry itself.
#include <windows.h>

#include <vector>

#include "platform/key_store.h"
#include "platform/win32/text_win32.h"

bool pf_key_store_read_string(std::uintptr_t root, const char* subkey, const char* name, std::string& value)
{
    // A null subkey fails; a null name reads the key's default (unnamed) value.
    if (subkey == nullptr)
        return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(reinterpret_cast<HKEY>(root), pf_wide_text(subkey).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    std::wstring value_name = pf_wide_text(name == nullptr ? "" : name);
    DWORD type = 0;
    DWORD size = 0;
    // This first query asks only for the size. A value of any type other than REG_SZ gives false.
    bool ok = RegQueryValueExW(key, value_name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
              type == REG_SZ;
    // One zero unit more than the stored size, so the text always ends in a 0 unit.
    std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (ok) {
        size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        ok = RegQueryValueExW(key, value_name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                              &size) == ERROR_SUCCESS &&
             type == REG_SZ;
    }
    RegCloseKey(key);
    if (!ok)
        return false;
    // A stored string need not end in a 0 unit; the extra one above does.
    std::size_t n = std::min<std::size_t>(size / sizeof(wchar_t), buffer.size() - 1);
    // Trailing 0 units are dropped: a stored "ab" with its terminator is 6 bytes, so n starts at 3
    // and ends at 2.
    while (n > 0 && buffer[n - 1] == L'\0')
        --n;
    value = pf_narrow_text(buffer.data(), n);
    return true;
}
