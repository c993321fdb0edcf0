// The store is one text file, named by the environment variable
// "PM_KEY_STORE"; without it the store is empty.
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/key_store.h"
#include "platform/posix/key_store_text.h"
#include "platform/text_case.h"

namespace {

// Pairs a root handle value with the name that a key header uses for it.
struct RootName {
    std::uintptr_t root;
    std::string_view name;
};
constexpr RootName roots[] = {
    {PF_KEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},     {PF_KEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {PF_KEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},   {PF_KEY_USERS, "HKEY_USERS"},
    {PF_KEY_CURRENT_CONFIG, "HKEY_CURRENT_CONFIG"},
};

// Strips spaces and tabs from both ends, and a trailing '\r' as well, so lines from a file with
// CRLF endings compare like LF lines.
std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Drops leading and trailing backslashes only, so "\Software\Key\" and "Software\Key" compare
// equal; backslashes inside stay as they are.
std::string_view strip_separators(std::string_view s)
{
    while (!s.empty() && s.front() == '\\')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == '\\')
        s.remove_suffix(1);
    return s;
}

// Reads a quoted text starting at s[0] == '"'; false when it does not end.
bool read_quoted(std::string_view s, std::string& out, std::size_t& end)
{
    out.clear();
    // Starts after the opening quote. A backslash escapes only a backslash or a quote, and any
    // other backslash is kept. Example: for "a\"b", the text a"b comes out and end is 6, the index
    // just past the closing quote.
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            out += s[++i];
        } else if (s[i] == '"') {
            end = i + 1;
            return true;
        } else {
            out += s[i];
        }
    }
    return false;
}

// Splits at the first backslash and looks up the root name without case. The first name that
// matches decides, and an unknown root name matches nothing. A header with no backslash has an
// empty rest, which matches an empty subkey.
bool header_matches(std::string_view header, std::uintptr_t root, std::string_view subkey)
{
    std::size_t cut = header.find('\\');
    std::string_view root_name = header.substr(0, cut);
    std::string_view rest = cut == std::string_view::npos ? std::string_view() : header.substr(cut + 1);
    for (const auto& r : roots) {
        if (pf_equal_nocase(r.name, root_name))
            return r.root == root && pf_equal_nocase(strip_separators(rest), strip_separators(subkey));
    }
    return false;
}

} // namespace

// in_key follows the most recent header, so a key that appears twice is searched in both places.
// The first entry in a matching key whose name matches decides the result, even when its value is
// not a string.
bool pf_key_store_find(std::string_view text, std::uintptr_t root, std::string_view subkey,
                       std::string_view name, std::string& value)
{
    bool in_key = false;
    while (!text.empty()) {
        std::size_t eol = text.find('\n');
        std::string_view line = trim(text.substr(0, eol));
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // A header that does not end in ']' also ends the current key.
            in_key = line.back() == ']' && header_matches(line.substr(1, line.size() - 2), root, subkey);
            continue;
        }
        if (!in_key)
            continue;
        std::string entry_name;
        std::size_t after = 0;
        if (line[0] == '"') {
            if (!read_quoted(line, entry_name, after))
                continue;
        } else if (line[0] == '@') {
            // The unnamed value has an empty entry_name, so a caller asks for it with an empty
            // name.
            after = 1;
        } else {
            // after points at the '=', so rest below begins with it, as in the other two forms.
            after = line.find('=');
            if (after == std::string_view::npos)
                continue;
            entry_name = std::string(trim(line.substr(0, after)));
        }
        std::string_view rest = trim(line.substr(after));
        if (rest.empty() || rest[0] != '=' || !pf_equal_nocase(entry_name, name))
            continue;
        rest = trim(rest.substr(1));
        std::size_t end = 0;
        // A matching entry such as dword:00000001 ends the search with false; later entries of the
        // same name are not tried. Text after the closing quote is ignored.
        if (rest.empty() || rest[0] != '"')
            return false;
        std::string text_value;
        if (!read_quoted(rest, text_value, end))
            return false;
        value = std::move(text_value);
        return true;
    }
    return false;
}

bool pf_key_store_read_string(std::uintptr_t root, const char* subkey, const char* name, std::string& value)
{
    const char* file = std::getenv("PM_KEY_STORE");
    if (file == nullptr || file[0] == '\0' || subkey == nullptr)
        return false;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream text;
    text << in.rdbuf();
    return pf_key_store_find(text.str(), root, subkey, name == nullptr ? "" : name, value);
}
