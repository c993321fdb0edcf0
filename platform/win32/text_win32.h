// UTF-8 texts of the library to and from the wide texts of the Windows calls.
#pragma once

#include <string>

#include "platform/text_encoding.h"

// A narrow text (or a BOM-prefixed wide name) as the wide text of a call.
inline std::wstring pf_wide_text(const pf_name_t& text)
{
    std::u16string w = pf_narrow_to_utf16(pf_host_file_name(text).c_str());
    return std::wstring(w.begin(), w.end());
}

inline std::string pf_narrow_text(const wchar_t* text, std::size_t n)
{
    std::u16string w(text, text + n);
    return pf_utf16_to_narrow(w.c_str());
}

inline std::string pf_narrow_text(const std::wstring& text)
{
    return pf_narrow_text(text.data(), text.size());
}
