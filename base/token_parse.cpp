/*
 * Reads the next token of a line as an int, a double or a length-limited string. All three readers
 * share a strtok-like tokenizer whose position lives in a thread_local and is cleared through a
 * registered state reset. parse_number is one template over IntKind and DoubleKind; each kind
 * supplies its conversion, its failure sentinel and its message formats. The checks run in this
 * order: missing, not a number, extra characters, out of range. The first check that fails chooses
 * the message. The first call passes the text, and later calls passing null go on from where the
 * previous call stopped.
 */
#include "base/token_parse.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/state_reset.h"

namespace {

// The runtime tokenizer's contract, with its position kept per thread.
thread_local char* token_rest = nullptr;

// The position points into the caller's text, which a later case no longer has.
[[maybe_unused]] const bool tokens_registered = pf_state_register(
    "token position", [] { token_rest = nullptr; }, PF_STATE_SETTINGS);

// Skips leading delimiters, ends the token by writing a terminator over the delimiter after it,
// and stores the position after that delimiter. Example: "  12 ab" returns "12" and leaves the
// position at "ab".
char* next_token(char* text, const char* delims)
{
    if (delims == nullptr)
        delims = " \t";
    char* p = text != nullptr ? text : token_rest;
    if (p == nullptr)
        return nullptr;
    p += std::strspn(p, delims);
    // When only delimiters remain, the position is cleared, so a later null-text call returns null
    // at once.
    if (*p == '\0') {
        token_rest = nullptr;
        return nullptr;
    }
    char* end = p + std::strcspn(p, delims);
    // A token that ends at the text's own terminator does not step past it. The stored position
    // then points at that terminator, and the next null-text call clears it.
    if (*end != '\0')
        *end++ = '\0';
    token_rest = end;
    return p;
}

// What differs between the integer and the floating-point reader.
struct IntKind {
    using type = int;
    // The value *value holds after any failure. INT_MAX is also a valid result, so callers must go
    // by the return value.
    static constexpr int failed = INT_MAX;
    static constexpr const char* kind = " an integer value";
    static constexpr const char* both = " in the range [%d,%d]";
    static constexpr const char* upper = " less than or equal to %d";
    static constexpr const char* lower = " greater than or equal to %d";
    static bool min_open(int min) { return min == INT_MIN; }
    static bool max_open(int max) { return max == INT_MAX; }
    // False when the text does not fit the type.
    static bool convert(const char* token, char** end, int& number)
    {
        // strtol sets errno only on overflow, so errno is reset first; otherwise a stale ERANGE
        // would reject a good number.
        errno = 0;
        long n = std::strtol(token, end, 10);
        number = static_cast<int>(n);
        // Where long is wider than int, a number such as 3000000000 converts without ERANGE but
        // fails the int bounds here.
        return errno != ERANGE && n >= INT_MIN && n <= INT_MAX;
    }
};

struct DoubleKind {
    using type = double;
    static constexpr double failed = HUGE_VAL;
    static constexpr const char* kind = " a floating point value";
    static constexpr const char* both = " in the range [%g,%g]";
    static constexpr const char* upper = " less than or equal to %g";
    static constexpr const char* lower = " greater than or equal to %g";
    static bool min_open(double min) { return min == -HUGE_VAL; }
    static bool max_open(double max) { return max == HUGE_VAL; }
    static bool convert(const char* token, char** end, double& number)
    {
        // Always reports a fit. An overflowing text comes back from strtod as ±HUGE_VAL and is
        // judged by the range check, which passes it when that side is open.
        number = std::strtod(token, end);
        return true;
    }
};

// Asked as "inside" rather than "not outside", so that a NaN, which compares
// false with everything, lies outside every bounded side.
template <typename Kind>
bool within(typename Kind::type number, typename Kind::type min, typename Kind::type max)
{
    // Example: with min 0 and max 10, 11 fails the upper side; with max INT_MAX the upper side
    // always holds.
    return (Kind::min_open(min) || number >= min) && (Kind::max_open(max) || number <= max);
}

template <typename Kind>
bool parse_number(char* text, const char* delims, const char* label, typename Kind::type min,
                  typename Kind::type max, char* message, typename Kind::type* value)
{
    // The message is emptied first, so a success leaves it empty.
    if (message != nullptr)
        message[0] = '\0';
    if (value == nullptr)
        return false;
    *value = Kind::failed;
    // reason stays null only when every check passes; it is the first line of the message.
    const char* reason = nullptr;
    typename Kind::type number{};
    char* token = next_token(text, delims);
    if (token == nullptr) {
        reason = "Missing number.\n";
    } else {
        char* end = nullptr;
        bool fits = Kind::convert(token, &end, number);
        // end == token means strtol or strtod consumed nothing. Trailing characters inside the
        // token, as in "12abc", are caught by the next test.
        if (end == token)
            reason = "Not a number.\n";
        else if (*end != '\0')
            reason = "Extra characters after number.\n";
        else if (!fits || !within<Kind>(number, min, max))
            reason = "Number out of range.\n";
    }
    if (reason == nullptr) {
        *value = number;
        return true;
    }
    if (message == nullptr)
        return false;

    // Example: u_parse_int("x", nullptr, "count", 1, 10, msg, &v) gives "Not a number.\nExpected
    // 'count' an integer value in the range [1,10]\n".
    std::string explained = std::string(reason) + "Expected";
    // 96 bytes hold a label cut to 40 characters by %.40s, or one range phrase with its numbers.
    char part[96];
    if (label != nullptr && label[0] != '\0') {
        std::snprintf(part, sizeof part, " '%.40s'", label);
        explained += part;
    }
    explained += Kind::kind;
    // With both sides open the upper form is what is said.
    if (!Kind::min_open(min) && !Kind::max_open(max))
        std::snprintf(part, sizeof part, Kind::both, min, max);
    else if (Kind::min_open(min))
        std::snprintf(part, sizeof part, Kind::upper, max);
    else
        std::snprintf(part, sizeof part, Kind::lower, min);
    explained += part;
    explained += '\n';
    // The assembled message is cut to U_PARSE_MSG_SIZE bytes, terminator included.
    std::snprintf(message, U_PARSE_MSG_SIZE, "%s", explained.c_str());
    return false;
}

} // namespace

bool u_parse_int(char* text, const char* delims, const char* label, int min, int max, char* message,
                 int* value)
{
    return parse_number<IntKind>(text, delims, label, min, max, message, value);
}

bool u_parse_double(char* text, const char* delims, const char* label, double min, double max, char* message,
                    double* value)
{
    return parse_number<DoubleKind>(text, delims, label, min, max, message, value);
}

// Copies the next token into dest when it has at most n characters; dest must hold n + 1 bytes.
// Example: n = 3 and token "abcd" give "String longer than maximum of 3 characters.\nExpected
// name, a string of up to 3 characters\n" with label "name".
bool u_parse_string(char* text, const char* delims, const char* label, int n, char* message, char* dest)
{
    if (message != nullptr)
        message[0] = '\0';
    // Below 2, or with no dest, the call fails with the message left empty.
    if (n < 2 || dest == nullptr)
        return false;
    dest[0] = '\0';
    const char* reason = nullptr;
    char* token = next_token(text, delims);
    char longer[80] = {};
    if (token == nullptr) {
        reason = "Missing string.\n";
    } else if (std::strlen(token) > static_cast<std::size_t>(n)) {
        std::snprintf(longer, sizeof longer, "String longer than maximum of %d characters.\n", n);
        reason = longer;
    }
    if (reason == nullptr) {
        // The length was checked against n, so the token and its terminator fit in dest's n + 1
        // bytes.
        std::memcpy(dest, token, std::strlen(token) + 1);
        return true;
    }
    if (message != nullptr) {
        std::string expected = label != nullptr && label[0] != '\0' ? "Expected " + std::string(label) + ","
                                                                    : std::string("Expected");
        std::snprintf(message, U_PARSE_MSG_SIZE, "%s%s a string of up to %d characters\n", reason,
                      expected.c_str(), n);
    }
    return false;
}
