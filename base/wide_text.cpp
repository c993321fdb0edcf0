/*
 * Formats UTF-16 text printf-style with one argument, formats messages whose conversions are
 * filled from nt_arg_t slots, converts between narrow and UTF-16 text, and edits wide strings in
 * place. Both formatters go through format_into, which walks a format once. It turns "%%" into
 * "%", fills the first conversion whose kind matches the given Arg through format_value, and
 * copies the rest as text. ntSwprintf reads just one vararg, for its first valid conversion.
 * ntFormatWideMessage cuts the format into pieces of one conversion each and formats every piece
 * with its own slot. copy_out and converted never write past the count they are given.
 */
#include "base/wide_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_encoding.h"

namespace {

// A message format longer than this is cut before its conversions are found.
constexpr std::size_t max_format_units = 2048;
// A string argument of a message is cut to this many UTF-16 units.
constexpr std::size_t max_string_units = 512;
// The Unicode byte order mark, and below it its byte-swapped form; one of them leads every
// formatted message.
constexpr char16_t mark = 0xFEFF;
constexpr char16_t swapped_mark = 0xFFFE;

// Counts units up to the first zero unit; s must be non-null and terminated.
std::size_t wide_length(const char16_t* s)
{
    std::size_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

enum class Kind { none, integer, real, string };

// c and C count as integers, so a character argument is read as an int. A type letter not listed,
// such as the l of %ld, is of no kind, and its conversion stays text.
Kind kind_of(char16_t type)
{
    switch (type) {
    case u'c':
    case u'C':
    case u'd':
    case u'i':
    case u'o':
    case u'u':
    case u'x':
    case u'X':
        return Kind::integer;
    case u'e':
    case u'E':
    case u'f':
    case u'g':
    case u'G':
        return Kind::real;
    case u's':
    case u'S':
        return Kind::string;
    default:
        return Kind::none;
    }
}

// Only the field matching kind is meaningful. The default kind none matches no conversion, since
// parse_spec rejects such types.
struct Arg {
    Kind kind = Kind::none;
    std::int32_t i = 0;
    double d = 0;
    std::u16string_view s;
};

// One conversion: flags, width and precision (at most 4 digits each), type.
struct Spec {
    std::string flags;
    // -1 means no width was given; a '.' with no digits after it sets precision to 0.
    int width = -1;
    int precision = -1;
    char16_t type = 0;
    std::size_t end = 0; // index after the type
};

// pos is the index of the '%'. Example: "%-08.3f" gives flags "-0" (the '0' is read as a flag),
// width 8, precision 3, type f, and end at pos + 7.
bool parse_spec(std::u16string_view f, std::size_t pos, Spec& spec)
{
    std::size_t i = pos + 1;
    while (i < f.size() && std::u16string_view(u"-+ #0").find(f[i]) != std::u16string_view::npos)
        spec.flags += static_cast<char>(f[i++]);
    auto number = [&](int& out) {
        std::size_t digits = 0;
        out = 0;
        while (i < f.size() && f[i] >= u'0' && f[i] <= u'9') {
            // A fifth digit rejects the whole conversion, so it is copied as text.
            if (++digits > 4)
                return false;
            out = out * 10 + (f[i++] - u'0');
        }
        return true;
    };
    if (i < f.size() && f[i] >= u'0' && f[i] <= u'9' && !number(spec.width))
        return false;
    if (i < f.size() && f[i] == u'.') {
        ++i;
        if (!number(spec.precision))
            return false;
    }
    // A format that ends inside a conversion is rejected, and the conversion stays text.
    if (i >= f.size())
        return false;
    spec.type = f[i];
    spec.end = i + 1;
    return kind_of(spec.type) != Kind::none;
}

void append_ascii(std::u16string& out, const char* s)
{
    for (; *s != '\0'; ++s)
        out += static_cast<char16_t>(static_cast<unsigned char>(*s));
}

// Width counts UTF-16 units, and the fill is always blanks, so a '0' flag has no effect on strings
// and characters.
void pad(std::u16string& out, std::u16string_view text, const Spec& spec)
{
    std::size_t width = spec.width > 0 ? static_cast<std::size_t>(spec.width) : 0;
    std::size_t fill = width > text.size() ? width - text.size() : 0;
    bool left = spec.flags.find('-') != std::string::npos;
    if (!left)
        out.append(fill, u' ');
    out += text;
    if (left)
        out.append(fill, u' ');
}

// Strings and characters are placed directly as UTF-16. Numbers are rebuilt as a narrow conversion
// and printed by snprintf, once to measure and once to write. Example: flags "+", width 6, type d
// and 42 give "%+6d" and "   +42".
void format_value(std::u16string& out, const Spec& spec, const Arg& arg)
{
    if (arg.kind == Kind::string) {
        std::u16string_view s = arg.s;
        if (spec.precision >= 0 && s.size() > static_cast<std::size_t>(spec.precision))
            s = s.substr(0, static_cast<std::size_t>(spec.precision));
        pad(out, s, spec);
        return;
    }
    if (spec.type == u'c' || spec.type == u'C') {
        char16_t c = static_cast<char16_t>(arg.i);
        pad(out, std::u16string_view(&c, 1), spec);
        return;
    }
    std::string conversion = "%" + spec.flags;
    if (spec.width >= 0)
        conversion += std::to_string(spec.width);
    if (spec.precision >= 0)
        conversion += "." + std::to_string(spec.precision);
    conversion += static_cast<char>(spec.type);
    auto print = [&](auto value) {
        // A negative n from snprintf yields an empty text rather than a failure.
        int n = std::snprintf(nullptr, 0, conversion.c_str(), value);
        std::vector<char> text(n > 0 ? static_cast<std::size_t>(n) + 1 : 1, '\0');
        if (n > 0)
            std::snprintf(text.data(), text.size(), conversion.c_str(), value);
        append_ascii(out, text.data());
    };
    // o, u, x and X print the int's bits as unsigned, so a negative argument shows its
    // two's-complement pattern.
    if (arg.kind == Kind::real)
        print(arg.d);
    else if (spec.type == u'd' || spec.type == u'i')
        print(arg.i);
    else
        print(static_cast<unsigned>(arg.i));
}

// A conversion begins at a '%' that is followed by another character, which
// under the message rules must also not be a blank.
bool is_conversion(std::u16string_view f, std::size_t i, bool message_rules)
{
    // i must index the format. Example: under message rules, "50 % done" has no conversion,
    // because a blank follows the '%'.
    return f[i] == u'%' && i + 1 < f.size() && f[i + 1] != u'%' && !(message_rules && f[i + 1] == u' ');
}

// Appends the format with its first conversion filled from arg (when the
// kinds agree); "%%" becomes "%", and every other conversion stays as text.
void format_into(std::u16string& out, std::u16string_view f, bool message_rules, const Arg& arg)
{
    // At most one argument is placed per call. A conversion of another kind is copied as text, and
    // a later conversion of the matching kind can still take the argument.
    bool used = false;
    for (std::size_t i = 0; i < f.size();) {
        // "%%" is handled before any conversion, so "%%d" yields the text "%d".
        if (f[i] == u'%' && i + 1 < f.size() && f[i + 1] == u'%') {
            out += u'%';
            i += 2;
            continue;
        }
        Spec spec;
        if (!used && is_conversion(f, i, message_rules) && parse_spec(f, i, spec) &&
            kind_of(spec.type) == arg.kind) {
            format_value(out, spec, arg);
            used = true;
            i = spec.end;
            continue;
        }
        // A '%' that does not start a filled conversion is copied alone, and the specification
        // after it follows as plain text.
        out += f[i++];
    }
}

// Copies text and terminator into a buffer of count units; false (with what
// fitted, terminated) when it does not fit.
bool copy_out(const std::u16string& text, char16_t* buffer, std::size_t count)
{
    if (buffer == nullptr || count == 0)
        return false;
    // Example: count 4 and text "abcde" store "abc" and a terminator, and return false.
    std::size_t n = text.size() < count ? text.size() : count - 1;
    std::memcpy(buffer, text.data(), n * sizeof(char16_t));
    buffer[n] = 0;
    return n == text.size();
}

// Returns the first ASCII letter after the '%'; "%-5s" gives s, and "%ld" gives l.
char16_t type_letter(std::u16string_view piece, std::size_t conversion)
{
    for (std::size_t i = conversion + 1; i < piece.size(); ++i) {
        char16_t c = piece[i];
        if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'))
            return c;
    }
    return 0;
}

// The conversions of a format under the message rules, in order.
std::vector<std::size_t> conversions(std::u16string_view f)
{
    // Uses is_conversion alone, so entries such as "%5" or "%ld", which format_into later leaves
    // as text, still count and still take a slot index.
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == u'%' && i + 1 < f.size() && f[i + 1] == u'%')
            ++i;
        else if (is_conversion(f, i, true))
            found.push_back(i);
    }
    return found;
}

// A string argument of a message: wide after its mark, or narrow.
std::u16string string_argument(const char* s)
{
    // A null pointer becomes "(null)". A string that pf_is_wide_name accepts goes through
    // pf_wide_name_to_utf16, and any other string is converted as narrow text.
    std::u16string text;
    if (s == nullptr)
        text = u"(null)";
    else if (pf_is_wide_name(s))
        text = pf_wide_name_to_utf16(s);
    else
        text = pf_narrow_to_utf16(s);
    if (text.size() > max_string_units)
        text.resize(max_string_units);
    return text;
}

// Hands out a converted text with its terminator: the units written, the
// units needed for a size of 0, or 0 when it does not fit.
template <typename Unit> int converted(const std::basic_string<Unit>& text, Unit* buffer, int size)
{
    // The count includes the terminator. Example: "abc" needs 4, so size 0 returns 4, size 3
    // returns 0, and size 4 copies 4 units and returns 4.
    auto needed = static_cast<int>(text.size() + 1);
    if (size == 0)
        return needed;
    if (buffer == nullptr || size < needed)
        return 0;
    std::memcpy(buffer, text.c_str(), (text.size() + 1) * sizeof(Unit));
    return needed;
}

} // namespace

// A null input returns 0, the same result as a text that does not fit.
int ntWideToNarrow(const char16_t* wide, char* buffer, int size)
{
    return wide == nullptr ? 0 : converted(pf_utf16_to_narrow(wide), buffer, size);
}

int ntNarrowToWide(const char* narrow, char16_t* buffer, int count)
{
    return narrow == nullptr ? 0 : converted(pf_narrow_to_utf16(narrow), buffer, count);
}

// Finds the first conversion that parse_spec accepts, reads exactly one vararg of the type its
// kind implies (int, double, or a char16_t pointer), and formats with it. Returns the units
// written without the terminator, or -1 for a null format or an output that does not fit.
int ntSwprintf(char16_t* buffer, std::size_t count, const char16_t* format, ...)
{
    if (format == nullptr)
        return -1;
    std::u16string_view f(format, wide_length(format));
    Arg arg;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (f[i] == u'%' && i + 1 < f.size() && f[i + 1] == u'%') {
            ++i;
            continue;
        }
        Spec spec;
        if (is_conversion(f, i, false) && parse_spec(f, i, spec)) {
            std::va_list ap;
            // va_start runs only once, because the loop breaks right after the argument is read.
            va_start(ap, format);
            arg.kind = kind_of(spec.type);
            if (arg.kind == Kind::integer) {
                arg.i = va_arg(ap, int);
            } else if (arg.kind == Kind::real) {
                arg.d = va_arg(ap, double);
            } else {
                const char16_t* s = va_arg(ap, const char16_t*);
                arg.s =
                    s == nullptr ? std::u16string_view(u"(null)") : std::u16string_view(s, wide_length(s));
            }
            va_end(ap);
            break;
        }
    }
    std::u16string out;
    format_into(out, f, false, arg);
    return copy_out(out, buffer, count) ? static_cast<int>(out.size()) : -1;
}

// The string must have room for one more unit plus its terminator. Example: capacity 4 with "ab"
// (n = 2) passes 2 + 2 <= 4 and becomes "cab". Returns 0 on success and 1 on failure.
int ntWstrPrependChar(char16_t* text, std::size_t capacity, char16_t c)
{
    if (text == nullptr)
        return 1;
    std::size_t n = wide_length(text);
    if (n + 2 > capacity)
        return 1;
    // memmove handles the overlap, and moving n + 1 units carries the terminator along.
    std::memmove(text + 1, text, (n + 1) * sizeof(char16_t));
    text[0] = c;
    return 0;
}

// Moves the n - 1 remaining units and the terminator down by one, and returns the new length; a
// null or empty text returns 0.
int ntWstrRemoveFirstChar(char16_t* text)
{
    if (text == nullptr || text[0] == 0)
        return 0;
    std::size_t n = wide_length(text);
    std::memmove(text, text + 1, n * sizeof(char16_t));
    return static_cast<int>(n - 1);
}

// Counts the conversions of a message format under message rules. When args are given, it looks
// through the lowercase s conversions for a slot string that pf_is_wide_name accepts and whose
// byte 2 or byte 3 is nonzero. The first such string sets *wide to 1 and ends the search.
int ntCountFormatArgs(const nt_arg_t* args, const char* format, int* count, int* wide)
{
    if (wide != nullptr)
        *wide = 0;
    std::u16string f = pf_narrow_to_utf16(format);
    auto found = conversions(f);
    auto n = static_cast<int>(found.size());
    if (count != nullptr)
        *count = n;
    for (std::size_t k = 0; args != nullptr && k < found.size(); ++k) {
        char16_t type = type_letter(f, found[k]);
        if (type != u's')
            continue;
        const char* s = args[k].s;
        if (pf_is_wide_name(s) && (s[2] != 0 || s[3] != 0)) {
            if (wide != nullptr)
                *wide = 1;
            break;
        }
    }
    return n;
}

int ntFormatWideMessage(const nt_arg_t* args, int arg_count, const char* format, char16_t* out,
                        std::size_t out_count)
{
    std::u16string f = pf_narrow_to_utf16(format);
    // The format is cut before the conversions are found, so a conversion past the cut is never
    // filled.
    if (f.size() > max_format_units)
        f.resize(max_format_units);
    auto found = conversions(f);
    // Piece k runs from the k-th conversion to the next one; the text before
    // the second conversion belongs to the first piece.
    std::vector<std::size_t> starts{0};
    // Example: "a %d b %s c" has conversions at 2 and 7, giving the pieces "a %d b " for args[0]
    // and "%s c" for args[1]. A format with no conversion forms one piece with no argument.
    for (std::size_t k = 1; k < found.size(); ++k)
        starts.push_back(found[k]);
    std::u16string message;
    for (std::size_t k = 0; k < starts.size(); ++k) {
        std::size_t end = k + 1 < starts.size() ? starts[k + 1] : f.size();
        std::u16string_view piece = std::u16string_view(f).substr(starts[k], end - starts[k]);
        Arg arg;
        std::u16string text;
        // A piece without a conversion, without an argument or with a type
        // letter of no known kind is kept as text.
        if (k < found.size() && args != nullptr && static_cast<int>(k) < arg_count) {
            const nt_arg_t& slot = args[k];
            // The type letter chooses which slot field is read; format_into then parses the
            // conversion again and places the argument only if the kinds agree.
            arg.kind = kind_of(type_letter(f, found[k]));
            if (arg.kind == Kind::integer) {
                arg.i = slot.i;
            } else if (arg.kind == Kind::real) {
                arg.d = slot.d;
            } else if (arg.kind == Kind::string) {
                text = string_argument(slot.s);
                arg.s = text;
            }
        }
        format_into(message, piece, true, arg);
    }
    int result = 1;
    // A message that already begins with either mark returns 1. Otherwise the swapped mark is put
    // in front and the result is 0.
    if (message.empty() || (message[0] != mark && message[0] != swapped_mark)) {
        message.insert(message.begin(), swapped_mark);
        result = 0;
    }
    // -1 means the message, mark included, did not fit in out_count units; what fitted is still
    // terminated.
    return copy_out(message, out, out_count) ? result : -1;
}
