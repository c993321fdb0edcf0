// Copying a text into a caller's fixed buffer without cutting it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// Copies text and its terminator into buffer; false (buffer untouched) when
// it does not fit in size bytes.
inline bool nt_copy_to_buffer(const std::string& text, char* buffer, std::size_t size)
{
    if (buffer == nullptr || text.size() >= size)
        return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}
