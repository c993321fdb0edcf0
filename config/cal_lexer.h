// The lexer of the system calibration file: one stream over a file or a
// statement text, words looked up in the vocabulary, numbers and texts read
// with their ranges, and the messages of one read. Every reader is sticky:
// once the error is set it does nothing and returns 0 or null.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/errors.h"
#include "base/hooks.h"

// A word is its first character and at most 80 more; a quoted text holds at
// most 80 characters. Longer ones are refused, never cut.
constexpr int SB_MAX_WORD = 81;
constexpr int SB_MAX_QUOTED = 80;
// A read stops after this many messages.
constexpr int SB_MAX_MESSAGES = 10;

// What sb_get_keyword returns besides a vocabulary entry (0 and above).
constexpr int SB_KW_EOF = -1;     // the end of the file
constexpr int SB_KW_EOL = -2;     // the end of the line or a comment, left unread
constexpr int SB_KW_UNKNOWN = -3; // a word outside the vocabulary, reported

// sb_peek_char_class answers.
constexpr int SB_CC_END = 0;    // line end, '#' or end of file
constexpr int SB_CC_NUMBER = 1; // a digit, '-' or '.'
constexpr int SB_CC_LETTER = 2;
constexpr int SB_CC_BRACKET = 3; // '['
constexpr int SB_CC_COLON = 4;
constexpr int SB_CC_OTHER = 5;

// Characters come from a file or from a text; carriage returns are dropped,
// as a text-mode read drops them.
class sb_stream_t {
  public:
    explicit sb_stream_t(std::FILE* file) : file_(file) {}
    explicit sb_stream_t(std::string_view text) : text_(text) {}
    int get();
    int peek();
    // The text that the last sb_read_string returned.
    std::string word;

  private:
    int raw();
    std::FILE* file_ = nullptr;
    std::string_view text_;
    std::size_t pos_ = 0;
    int ahead_ = -2;
};

// The entry of a lower-case word in the vocabulary, or -1.
int sb_vocab_find(std::string_view word);
// The word of an entry.
std::string_view sb_vocab_word(int entry);

int sb_get_keyword(sb_stream_t* stream, err_code_t* error);
int sb_peek_char_class(sb_stream_t* stream, err_code_t* error);
int sb_read_int(sb_stream_t* stream, err_code_t* error, int lo, int hi);
double sb_read_double(sb_stream_t* stream, err_code_t* error, double lo, double hi);
double sb_read_double_bounds(sb_stream_t* stream, err_code_t* error, double lo, double hi, bool lo_closed,
                             bool hi_closed);
// A word or a quoted text; the result is stream->word, valid until the next read.
const char* sb_read_string(sb_stream_t* stream, err_code_t* error);
// Takes the rest of the line and its line end.
void sb_skip_line(sb_stream_t* stream);

// The text that vprintf would print.
std::string sb_format_va(const char* format, va_list args);

// Prints a message of a read or a write: the first one of the operation
// goes out as "%s%s%s\n" with the heading and the name, later ones alone.
void sb_print_message(int* count, const char* heading, const std::string& name, const std::string& message);

// Starts the messages of one read, naming the file or the statement text
// (either may be null) in the heading of the first message.
void sb_read_begin(const char* file_name, const char* text);
int sb_read_messages();
// Prints one message of the read through the print hook and counts it; after
// SB_MAX_MESSAGES messages nothing more is printed.
void sb_read_error(const char* format, ...) U_PRINTF_FORMAT(1, 2);
