#include "instrument/light/vesklo_reply.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr char cr = '\r';
constexpr char lf = '\n';

enum class Line { good, missing, too_long };

// Kind 1: the characters before the first CR or LF, up to the next LF from
// there on; what comes between is dropped. A line past the buffer, or one
// whose LF does not come within VESK_KIND1_LINE_BYTES, ends the reply.
Line kind1_line(const vesk_byte_source_t& next, std::string& line)
{
    line.clear();
    bool ended = false;
    for (int taken = 0; taken < VESK_KIND1_LINE_BYTES; ++taken) {
        char c = 0;
        if (!next(&c))
            return Line::missing;
        if (c == cr || c == lf)
            ended = true;
        else if (!ended) {
            if (line.size() + 1 >= VESK_KIND1_LINE)
                return Line::too_long;
            line += c;
        }
        if (ended && c == lf)
            return Line::good;
    }
    return Line::too_long;
}

// The line that the reply ends with, dropped up to its LF within the same
// span as any kind-1 line.
bool skip_to_lf(const vesk_byte_source_t& next)
{
    char c = 0;
    for (int taken = 0; taken < VESK_KIND1_LINE_BYTES && next(&c); ++taken)
        if (c == lf)
            return true;
    return false;
}

// The integer after the first ':' as atoi reads it, kept inside int.
bool value_after_colon(const std::string& line, int* value)
{
    auto colon = line.find(':');
    if (colon == std::string::npos)
        return false;
    long v = std::strtol(line.c_str() + colon + 1, nullptr, 10);
    if (value != nullptr)
        *value = v > 2147483647L ? 2147483647 : v < -2147483647L - 1 ? -2147483647 - 1 : static_cast<int>(v);
    return true;
}

// Kind 2: characters up to CR, which must be followed by LF. `first` is a
// character of the line read already, or 0.
Line kind2_line(const vesk_byte_source_t& next, std::string& line, char first)
{
    line.clear();
    char c = first;
    if (c == 0 && !next(&c))
        return Line::missing;
    while (c != cr) {
        if (line.size() + 1 >= VESK_KIND2_LINE)
            return Line::too_long;
        line += c;
        if (!next(&c))
            return Line::missing;
    }
    return next(&c) && c == lf ? Line::good : Line::missing;
}

} // namespace

err_code_t vesk_kind1_parse(const char* command, const vesk_byte_source_t& next, int* value)
{
    std::string echo;
    if (kind1_line(next, echo) != Line::good)
        return ERR_LLC_INSTR_COMM;
    std::string expected(command);
    auto end = expected.find_first_of("\r\n");
    if (end != std::string::npos)
        expected.resize(end);
    bool matched = echo == expected;
    if (matched) {
        std::string line;
        if (kind1_line(next, line) != Line::good || !value_after_colon(line, value))
            return ERR_LLC_INSTR_COMM;
    }
    if (!skip_to_lf(next) || !matched)
        return ERR_LLC_INSTR_COMM;
    return 0;
}

err_code_t vesk_kind2_parse(const char* command, const vesk_byte_source_t& next, int* value)
{
    std::string echo;
    if (kind2_line(next, echo, 0) != Line::good)
        return ERR_LLC_INSTR_COMM;
    char c = 0;
    if (!next(&c))
        return ERR_LLC_INSTR_COMM;
    char first = 0;
    if (c == cr) {
        if (!next(&c) || c != lf)
            return ERR_LLC_INSTR_COMM;
    } else if (c != lf) {
        first = c;
    }
    // A reply to another command carries no value of this one.
    if (echo.empty() || echo[0] != command[0])
        return 0;
    std::string line;
    if (kind2_line(next, line, first) != Line::good)
        return ERR_LLC_INSTR_COMM;
    switch (command[0]) {
    case 'H':
        return line == "Done" || line.rfind("Pos:", 0) == 0 ? 0 : ERR_LLC_INSTR_COMM;
    case 'F':
    case 'S':
        return value_after_colon(line, value) ? 0 : ERR_LLC_INSTR_COMM;
    default:
        return ERR_LLC_INSTR_COMM;
    }
}
