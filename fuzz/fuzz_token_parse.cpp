// Feeds arbitrary lines to the token parsers, one token after another, and
// checks what each call hands back: a value in range on success, a complete
// message on failure, and a string that fits its destination.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/text_utils.h"
#include "base/token_parse.h"
#include "fuzz/fuzz_input.h"

namespace {

void check_message(const char* message, bool ok)
{
    std::size_t n = strnlen(message, U_PARSE_MSG_SIZE);
    fuzz_check(n < U_PARSE_MSG_SIZE);
    fuzz_check(ok ? n == 0 : n > 0 && message[n - 1] == '\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first byte picks bounds, the rest is the line.
    int selector = data[0];
    std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
    line = line.substr(0, line.find('\0'));
    std::string copy = line;

    const char* delims = (selector & 1) ? " \t," : nullptr;
    const char* label = (selector & 2) ? "value" : nullptr;
    int imin = (selector & 4) ? -100 : INT_MIN;
    int imax = (selector & 8) ? 100 : INT_MAX;
    double dmin = (selector & 4) ? -1.5 : -HUGE_VAL;
    double dmax = (selector & 8) ? 1.5 : HUGE_VAL;
    int n = 2 + (selector >> 4);

    char* text = line.data();
    for (int i = 0; i < 64; ++i) {
        char message[U_PARSE_MSG_SIZE];
        bool ok = false;
        switch ((selector + i) % 3) {
        case 0: {
            int value = 0;
            ok = u_parse_int(text, delims, label, imin, imax, message, &value);
            fuzz_check(ok ? value >= imin && value <= imax : value == INT_MAX);
            break;
        }
        case 1: {
            double value = 0;
            ok = u_parse_double(text, delims, label, dmin, dmax, message, &value);
            // A NaN is taken only where no side is bounded.
            fuzz_check(ok ? (value >= dmin && value <= dmax) || (std::isnan(value) && !(selector & 12))
                          : value == HUGE_VAL);
            break;
        }
        default: {
            std::string dest(static_cast<std::size_t>(n) + 1, '\x7F');
            ok = u_parse_string(text, delims, label, n, message, dest.data());
            fuzz_check(std::strlen(dest.c_str()) <= static_cast<std::size_t>(n));
            break;
        }
        }
        check_message(message, ok);
        text = nullptr;
        if (!ok && std::strncmp(message, "Missing", 7) == 0)
            break;
    }

    std::size_t length = copy.size();
    int removed = u_strip_unquoted_blanks(copy.data());
    fuzz_check(removed >= 0 && std::strlen(copy.c_str()) + static_cast<std::size_t>(removed) == length);
    return 0;
}
