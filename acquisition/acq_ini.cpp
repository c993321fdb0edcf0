/*
 * Reads one value from an INI file and works out where such a file is looked for. acq_ini_string
 * copies the fallback first, so every early return leaves it in place. It then scans the file one
 * character at a time into lines. A section header turns a flag on or off. Inside a matching
 * section, the first line whose key matches ends the search with its trimmed and unquoted value.
 * acq_ini_path gives a bare name the directory that SystemRoot names.
 */
#include <cstring>
#include <string>
#include <string_view>

#include "acquisition/acq_mgr.h"
#include "base/file_stream.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text_case.h"

namespace {

// Gives the slice from the first to the last non-blank character, for example "  a b \r" gives "a
// b"; an all-blank or empty text gives an empty view.
std::string_view trimmed(std::string_view text)
{
    const char* blanks = " \t\r\n";
    std::size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Copies at most size - 1 characters and always writes the terminator: with size 5, "abcdefg"
// becomes "abcd". A null buffer or a size of 0 writes nothing.
void copy_bounded(std::string_view text, char* value, std::size_t size)
{
    if (value == nullptr || size == 0)
        return;
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    if (n > 0)
        std::memcpy(value, text.data(), n);
    value[n] = '\0';
}

} // namespace

void acq_ini_string(const char* path, const char* section, const char* key, const char* fallback, char* value,
                    std::size_t size)
{
    copy_bounded(fallback == nullptr ? "" : fallback, value, size);
    if (path == nullptr || *path == '\0' || section == nullptr || key == nullptr)
        return;
    u_file_stream file(pf_fopen(path, "rb"));
    if (file.get() == nullptr)
        return;
    bool in_section = false;
    std::string line;
    int c = 0;
    do {
        // The loop body runs once more at EOF, so a last line without a line end is still parsed.
        c = std::fgetc(file.get());
        if (c != '\n' && c != EOF) {
            // A line longer than any sensible entry is read on but not kept.
            if (line.size() < 4096)
                line.push_back(static_cast<char>(c));
            continue;
        }
        std::string_view text = trimmed(line);
        if (!text.empty() && text.front() == '[') {
            std::size_t close = text.find(']');
            // A header without a closing bracket, or naming another section, ends the current
            // section; a later matching header starts it again.
            in_section = close != std::string_view::npos &&
                         pf_equal_nocase(trimmed(text.substr(1, close - 1)), section);
        } else if (in_section && !text.empty() && text.front() != ';') {
            std::size_t equals = text.find('=');
            if (equals != std::string_view::npos && pf_equal_nocase(trimmed(text.substr(0, equals)), key)) {
                std::string_view found = trimmed(text.substr(equals + 1));
                // Quotes are dropped only when both ends carry the same one: 'x' gives x, while
                // "x' stays as it is.
                if (found.size() >= 2 && (found.front() == '"' || found.front() == '\'') &&
                    found.back() == found.front())
                    found = found.substr(1, found.size() - 2);
                copy_bounded(found, value, size);
                return;
            }
        }
        line.clear();
    } while (c != EOF);
}

std::string acq_ini_path(const char* ini_file)
{
    if (ini_file == nullptr || *ini_file == '\0')
        return {};
    std::string name(ini_file);
    // Any separator anywhere in the name makes it a path, returned unchanged.
    for (char ch : name)
        if (pf_is_path_separator(ch))
            return name;
    std::string root;
    if (!pf_get_env("SystemRoot", root) || root.empty())
        return {};
    return pf_path_join(root, name);
}
