// The words of a motion configuration line, as its reader and the
// encoder-table parser cut them.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

// The runs of non-blank characters (a line end counts as blank).
inline std::vector<std::string> mc_cfg_words(std::string_view text)
{
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        if (i > start)
            words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

inline std::string mc_cfg_upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
