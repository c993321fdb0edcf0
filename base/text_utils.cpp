/*
 * Reverses the byte order of 2-, 4- and 8-byte values, strips white space outside double quotes,
 * compares keyword texts loosely, and turns host error numbers into one-line texts. strxcmp works
 * on private copies made through the allocation hooks, so callers' strings stay as they are. The
 * ':' replacement applies only to the copy of a, and then both copies go through the same
 * strip-and-upper-case pass. u_print_system_error passes u_system_error_text a stack buffer of the
 * 512 bytes that function assumes.
 */
#include "base/text_utils.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hooks.h"
#include "platform/system_error.h"

void u_swap_bytes(void* value, int n)
{
    // Only the three widths are accepted, so a call with n = 3 prints the value of n and aborts
    // without touching the bytes.
    if (n != 2 && n != 4 && n != 8) {
        gl_PrintHook("u_swap_bytes: n=%d\n", n);
        std::abort();
    }
    auto* bytes = static_cast<unsigned char*>(value);
    // Reversing the bytes is the whole swap: the bytes 11 22 33 44 become 44 33 22 11.
    std::reverse(bytes, bytes + n);
}

// Compacts the string in place with a read pointer and a write pointer that never runs ahead of
// it. The quote characters themselves are kept, and an unclosed quote protects everything after
// it. Example: a "b c" d becomes a"b c"d and the call returns 2.
int u_strip_unquoted_blanks(char* text)
{
    if (text == nullptr)
        return 0;
    bool quoted = false;
    int removed = 0;
    char* out = text;
    for (char* in = text; *in != '\0'; ++in) {
        if (*in == '"') {
            quoted = !quoted;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(*in))) {
            ++removed;
            continue;
        }
        *out++ = *in;
    }
    *out = '\0';
    return removed;
}

namespace {

// A copy through the allocation hooks, released when it goes.
struct HookCopy {
    char* text = nullptr;
    explicit HookCopy(const char* source)
    {
        std::size_t n = std::strlen(source) + 1;
        text = static_cast<char*>(gl_MallocHook(n));
        if (text != nullptr)
            std::memcpy(text, source, n);
    }
    ~HookCopy()
    {
        if (text != nullptr)
            gl_FreeHook(text);
    }
    HookCopy(const HookCopy&) = delete;
    HookCopy& operator=(const HookCopy&) = delete;
};

void normalise(char* text)
{
    u_strip_unquoted_blanks(text);
    for (char* p = text; *p != '\0'; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
}

} // namespace

int strxcmp(const char* a, const char* b)
{
    HookCopy ca(a != nullptr ? a : "");
    HookCopy cb(b != nullptr ? b : "");
    if (ca.text == nullptr || cb.text == nullptr) {
        gl_PrintHook("strxcmp: out of memory\n");
        // An allocation failure reports 0, the same result as equal texts.
        return 0;
    }
    // Only the copy of a is changed here. So "A:B" as a equals "A B" as b, because both become
    // "AB". With the arguments swapped, the comparison is "AB" against "A:B".
    std::replace(ca.text, ca.text + std::strlen(ca.text), ':', ' ');
    normalise(ca.text);
    normalise(cb.text);
    // strcmp compares as unsigned char.
    int order = std::strcmp(ca.text, cb.text);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

char* u_system_error_text(int code, char* buffer)
{
    constexpr std::size_t size = 512;
    std::string text;
    if (!pf_system_error_text(code, text)) {
        // %8.8X gives at least eight hex digits, padded with zeros.
        std::snprintf(buffer, size, "System error code 0x%8.8X", static_cast<unsigned>(code));
        return buffer;
    }
    // With no line end, find_first_of returns npos and substr keeps the whole text.
    text = text.substr(0, text.find_first_of("\r\n"));
    std::snprintf(buffer, size, "%s", text.c_str());
    return buffer;
}

void u_print_system_error(int code)
{
    char text[512];
    gl_PrintHook("%s\n", u_system_error_text(code, text));
}
