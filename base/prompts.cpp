#include "base/prompts.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/hooks.h"

namespace {

constexpr int line_size = 512;
// The most of an over-long line's tail that is dropped. No typed line is
// this long; an input that never ends its line (another program's output
// piped in, say) would otherwise hold the prompt for as long as it sends.
constexpr long tail_limit = 64 * 1024;

// One answer line without its line end; false at the end of input and for
// an empty line. The part of an over-long line that does not fit is
// dropped, up to tail_limit bytes, so that it is not taken as the answer to
// the next question.
bool read_answer(char (&line)[line_size])
{
    if (std::fgets(line, line_size, stdin) == nullptr)
        return false;
    std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n') {
        line[--n] = '\0';
        // A console or pipe on a host without text-mode translation may
        // deliver the line end as CR LF.
        if (n > 0 && line[n - 1] == '\r')
            line[--n] = '\0';
    } else if (!std::feof(stdin)) {
        int c = 0;
        for (long dropped = 0; dropped < tail_limit && c != EOF && c != '\n'; ++dropped)
            c = std::getc(stdin);
    }
    return line[0] != '\0';
}

// Shows the current value through the caller's format, then reads the answer.
template <typename Shown> bool ask(const char* format, Shown shown, char (&line)[line_size])
{
    if (format != nullptr)
        u_fprintf_flush(stdout, format, shown);
    return read_answer(line);
}

// Shows the value, reads an answer and converts it from the start of the
// line; an answer of which nothing converts keeps the value.
template <typename T, typename Shown, typename Convert>
bool prompt_number(const char* format, T* value, Shown shown, Convert convert)
{
    if (value == nullptr)
        return false;
    char line[line_size];
    if (!ask(format, shown, line))
        return false;
    char* end = nullptr;
    T v = convert(line, &end);
    if (end == line)
        return false;
    *value = v;
    return true;
}

} // namespace

bool prompt_double(const char* format, double* value)
{
    return prompt_number(format, value, value != nullptr ? *value : 0.0,
                         [](const char* line, char** end) { return std::strtod(line, end); });
}

bool prompt_float(const char* format, float* value)
{
    return prompt_number(format, value, value != nullptr ? static_cast<double>(*value) : 0.0,
                         [](const char* line, char** end) { return std::strtof(line, end); });
}

bool prompt_int(const char* format, int* value)
{
    return prompt_number(format, value, value != nullptr ? *value : 0, [](const char* line, char** end) {
        long long v = std::strtoll(line, end, 10);
        // Out-of-range answers end at the nearest int, whatever the width of long.
        return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
    });
}

bool prompt_short(const char* format, std::int16_t* value)
{
    if (value == nullptr)
        return false;
    int copy = *value;
    if (!prompt_int(format, &copy))
        return false;
    *value = static_cast<std::int16_t>(static_cast<std::uint16_t>(copy));
    return true;
}

bool prompt_yes_no(const char* format, bool* value)
{
    if (value == nullptr)
        return false;
    char line[line_size];
    if (!ask(format, *value ? 'y' : 'n', line))
        return false;
    switch (std::tolower(static_cast<unsigned char>(line[0]))) {
    case 'y':
    case '1':
        *value = true;
        return true;
    case 'n':
    case '0':
        *value = false;
        return true;
    default:
        return false;
    }
}

bool prompt_string(const char* format, char* text, int n)
{
    if (text == nullptr || n <= 0)
        return false;
    char line[line_size];
    if (!ask(format, text, line))
        return false;
    std::size_t len = std::strlen(line);
    if (len > static_cast<std::size_t>(n - 1))
        len = static_cast<std::size_t>(n - 1);
    std::memcpy(text, line, len);
    text[len] = '\0';
    return true;
}
