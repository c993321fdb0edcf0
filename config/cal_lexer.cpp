/*
 * Turns the calibration file into tokens through sb_stream_t, which pulls characters from a file
 * or a text and keeps one character of lookahead for peek. sb_get_keyword and sb_peek_char_class
 * look at what follows the blanks, while the sb_read_* readers take numbers or texts, check their
 * ranges and set the caller's error, after which every reader does nothing. Each read starts with
 * sb_read_begin, which records the file or text for the heading. sb_read_error formats a message,
 * and sb_print_message prints the heading with the first one only, counting messages in one
 * file-wide state.
 */
#include "config/cal_lexer.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// Marks an empty lookahead slot; raw returns 0..255 or EOF, so -2 never collides, and it must
// match the -2 that ahead_ starts with.
constexpr int no_char = -2;

bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_letter(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A double quote ends a word too; sb_get_keyword and sb_read_string then consume that quote
// themselves.
bool ends_word(int c) { return c == EOF || c == '\n' || is_blank(c) || c == '"'; }
bool is_punctuation(int c) { return c == ',' || c == ':' || c == '[' || c == ']'; }

// Stops at a line end, so a keyword, a class peek or a text never reaches into the next line.
int skip_blanks(sb_stream_t* s)
{
    while (is_blank(s->peek()))
        s->get();
    return s->peek();
}

// Required numbers may stand on a following line.
int skip_space(sb_stream_t* s)
{
    while (is_blank(s->peek()) || s->peek() == '\n')
        s->get();
    return s->peek();
}

// The heading and the count of the messages of one read.
struct read_messages {
    std::string file;
    std::string text;
    bool has_file = false;
    bool has_text = false;
    // One instance for the whole process; sb_read_begin resets it and sb_read_error reads it.
    int count = 0;
} messages;

// Scans the longest prefix of the C notation for a decimal number; empty
// when no digit stands where one must.
std::string scan_number(sb_stream_t* s, bool real)
{
    // For real numbers "-1.5e+3" is taken whole and ".5" passes because the fraction supplies the
    // digits, while "." and "1e" give empty. For integers the scan stops before '.', so "12.5"
    // yields "12" and leaves ".5" in the stream. Characters scanned before a failure stay
    // consumed.
    std::string text;
    if (s->peek() == '-' || s->peek() == '+')
        text += static_cast<char>(s->get());
    bool digits = false;
    while (is_digit(s->peek())) {
        text += static_cast<char>(s->get());
        digits = true;
    }
    if (!real)
        return digits ? text : std::string{};
    if (s->peek() == '.') {
        text += static_cast<char>(s->get());
        while (is_digit(s->peek())) {
            text += static_cast<char>(s->get());
            digits = true;
        }
    }
    if (!digits)
        return {};
    if (s->peek() == 'e' || s->peek() == 'E') {
        text += static_cast<char>(s->get());
        if (s->peek() == '-' || s->peek() == '+')
            text += static_cast<char>(s->get());
        bool exponent = false;
        while (is_digit(s->peek())) {
            text += static_cast<char>(s->get());
            exponent = true;
        }
        if (!exponent)
            return {};
    }
    return text;
}

// The start of a number: end of file and a missing value are told apart.
bool number_ahead(sb_stream_t* s, err_code_t* error)
{
    // Crossing line ends here lets a number stand on a later line; only the end of file becomes
    // ERR_EOF, and anything else is left for scan_number to judge.
    int c = skip_space(s);
    if (c == EOF) {
        *error = ERR_EOF;
        return false;
    }
    return true;
}

} // namespace

int sb_stream_t::raw()
{
    // The loop drops any run of carriage returns. Text bytes are widened as unsigned char, so a
    // byte above 127 can never read as EOF.
    int c;
    do {
        if (file_ != nullptr)
            c = std::fgetc(file_);
        else
            c = pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_++]) : EOF;
    } while (c == '\r');
    return c;
}

int sb_stream_t::get()
{
    // A character taken earlier by peek is handed out first, so get and peek see the same
    // sequence.
    if (ahead_ != no_char) {
        int c = ahead_;
        ahead_ = no_char;
        return c;
    }
    return raw();
}

int sb_stream_t::peek()
{
    if (ahead_ == no_char)
        ahead_ = raw();
    return ahead_;
}

int sb_get_keyword(sb_stream_t* s, err_code_t* error)
{
    // With an error already set, nothing is read and the caller is told the line has ended.
    if (*error != 0)
        return SB_KW_EOL;
    int c = skip_blanks(s);
    if (c == EOF)
        return SB_KW_EOF;
    // The line end and the '#' stay unread; the caller's sb_skip_line takes them.
    if (c == '\n' || c == '#')
        return SB_KW_EOL;
    std::string word;
    // A word that starts with ',', ':', '[' or ']' is that single character, but punctuation later
    // in a word stays part of it, since ends_word does not stop there.
    if (is_punctuation(c)) {
        word += static_cast<char>(s->get());
    } else {
        while (!ends_word(s->peek()))
            word += static_cast<char>(s->get());
        if (s->peek() == '"')
            s->get();
    }
    // The lookup ignores case, so "ABC" and "abc" find the same entry, while the message shows the
    // word as written.
    std::string lower = word;
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    int entry = sb_vocab_find(lower);
    if (entry < 0) {
        sb_read_error("Unrecognized token \"%s\"", word.c_str());
        *error = ERR_SB_CALFILE_SYNTAX;
        return SB_KW_UNKNOWN;
    }
    return entry;
}

int sb_peek_char_class(sb_stream_t* s, err_code_t* error)
{
    if (*error != 0)
        return SB_CC_END;
    int c = skip_blanks(s);
    if (c == EOF || c == '\n' || c == '#')
        return SB_CC_END;
    // A '+' falls to SB_CC_OTHER here, even though sb_read_int and sb_read_double accept a leading
    // '+'. Only blanks are consumed by this peek.
    if (is_digit(c) || c == '-' || c == '.')
        return SB_CC_NUMBER;
    if (is_letter(c))
        return SB_CC_LETTER;
    if (c == '[')
        return SB_CC_BRACKET;
    if (c == ':')
        return SB_CC_COLON;
    return SB_CC_OTHER;
}

int sb_read_int(sb_stream_t* s, err_code_t* error, int lo, int hi)
{
    if (*error != 0 || !number_ahead(s, error))
        return 0;
    std::string text = scan_number(s, false);
    if (text.empty()) {
        *error = ERR_SB_CALFILE_SYNTAX;
        return 0;
    }
    // Digits beyond any range saturate, so the message shows a value that
    // is out of range rather than one wrapped into it.
    errno = 0;
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    // The comparison is made on the long long, before narrowing: with lo 0 and hi 255, "300"
    // prints "300 out of range [0,255]" and returns 0.
    if (value < lo || value > hi) {
        sb_read_error("%lld out of range [%d,%d]", value, lo, hi);
        *error = ERR_SB_CALFILE_VALUE_RANGE;
        return 0;
    }
    return static_cast<int>(value);
}

double sb_read_double_bounds(sb_stream_t* s, err_code_t* error, double lo, double hi, bool lo_closed,
                             bool hi_closed)
{
    if (*error != 0 || !number_ahead(s, error))
        return 0;
    std::string text = scan_number(s, true);
    if (text.empty()) {
        *error = ERR_SB_CALFILE_SYNTAX;
        return 0;
    }
    double value = std::strtod(text.c_str(), nullptr);
    // lo_closed and hi_closed choose between >= and >, and between <= and <. For example, with lo
    // 0 open and hi 1 closed, the value 0 fails and prints "0 out of range (0,1]".
    bool above_lo = lo_closed ? value >= lo : value > lo;
    bool below_hi = hi_closed ? value <= hi : value < hi;
    if (!above_lo || !below_hi) {
        const char* format = lo_closed ? (hi_closed ? "%g out of range [%g,%g]" : "%g out of range [%g,%g)")
                                       : (hi_closed ? "%g out of range (%g,%g]" : "%g out of range (%g,%g)");
        sb_read_error(format, value, lo, hi);
        *error = ERR_SB_CALFILE_VALUE_RANGE;
        return 0;
    }
    return value;
}

double sb_read_double(sb_stream_t* s, err_code_t* error, double lo, double hi)
{
    return sb_read_double_bounds(s, error, lo, hi, true, true);
}

const char* sb_read_string(sb_stream_t* s, err_code_t* error)
{
    if (*error != 0)
        return nullptr;
    // Only blanks are skipped, so a text must stand on the same line; a line end or '#' there is a
    // syntax error.
    int c = skip_blanks(s);
    if (c == EOF) {
        *error = ERR_EOF;
        return nullptr;
    }
    if (c == '\n' || c == '#') {
        *error = ERR_SB_CALFILE_SYNTAX;
        return nullptr;
    }
    s->word.clear();
    if (c == '"') {
        s->get();
        while (s->peek() != '"') {
            if (s->peek() == '\n' || s->peek() == EOF) {
                sb_read_error("Missing closing quote.");
                *error = s->peek() == EOF ? ERR_EOF : ERR_SB_CALFILE_SYNTAX;
                return nullptr;
            }
            // The check comes before each append, so exactly SB_MAX_QUOTED characters are accepted
            // and one more fails the read.
            if (s->word.size() == SB_MAX_QUOTED) {
                sb_read_error("Text longer than %d characters.", SB_MAX_QUOTED);
                *error = ERR_SB_CALFILE_SYNTAX;
                return nullptr;
            }
            s->word += static_cast<char>(s->get());
        }
        // Consumes the closing quote.
        s->get();
        return s->word.c_str();
    }
    // The first character counts toward SB_MAX_WORD, as the header's limit of one plus 80
    // requires.
    while (!ends_word(s->peek())) {
        if (s->word.size() == SB_MAX_WORD) {
            sb_read_error("Word longer than %d characters.", SB_MAX_WORD);
            *error = ERR_SB_CALFILE_SYNTAX;
            return nullptr;
        }
        s->word += static_cast<char>(s->get());
    }
    if (s->peek() == '"')
        s->get();
    return s->word.c_str();
}

void sb_skip_line(sb_stream_t* s)
{
    // Consumes through the line end, so the next read starts on the next line; at the end of file
    // it simply stops.
    for (int c = s->get(); c != '\n' && c != EOF; c = s->get()) {
    }
}

void sb_read_begin(const char* file_name, const char* text)
{
    // The has_ flags keep null apart from empty, so an empty statement text still gets the heading
    // "info\n\"\":".
    messages.has_file = file_name != nullptr;
    messages.file = file_name != nullptr ? file_name : "";
    messages.has_text = text != nullptr;
    messages.text = text != nullptr ? text : "";
    messages.count = 0;
}

std::string sb_format_va(const char* format, va_list args)
{
    // A copy is taken because the sizing pass uses up args. A negative size, which means a format
    // error, gives an empty string.
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(nullptr, 0, format, args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

int sb_read_messages() { return messages.count; }

void sb_read_error(const char* format, ...)
{
    // Returns before formatting once the limit is reached; the count itself is advanced only in
    // sb_print_message.
    if (messages.count >= SB_MAX_MESSAGES)
        return;
    va_list args;
    va_start(args, format);
    std::string message = sb_format_va(format, args);
    va_end(args);
    // A file name takes precedence over a statement text in the heading.
    std::string name = messages.has_file   ? "file \"" + messages.file + "\":\n"
                       : messages.has_text ? "info\n\"" + messages.text + "\":\n"
                                           : std::string("info:\n");
    sb_print_message(&messages.count, "Error(s) reading system calibration ", name, message);
}

void sb_print_message(int* count, const char* heading, const std::string& name, const std::string& message)
{
    // The count is read before it is incremented, so only the first message of an operation
    // carries the heading and the name.
    if ((*count)++ > 0)
        gl_PrintHook("%s\n", message.c_str());
    else
        gl_PrintHook("%s%s%s\n", heading, name.c_str(), message.c_str());
}
