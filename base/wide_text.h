// Wide (UTF-16) text and the library's wide strings: a wide string begins
// with the mark 0xFEFF or 0xFFFE and carries UTF-16 after it. Narrow text is
// in the host's encoding (UTF-8 on POSIX, the ANSI code page on Windows).
#pragma once

#include <cstddef>
#include <cstdint>

// Conversions including the terminator: the number of bytes (units) written;
// with size 0 the number needed; 0 when the buffer is too small or the text null.
int ntWideToNarrow(const char16_t* wide, char* buffer, int size);
int ntNarrowToWide(const char* narrow, char16_t* buffer, int count);

// Formats one argument into buffer (count units, terminator included). The
// format takes one conversion: flags -+ #0, a width, a precision, and the
// types d i o u x X c C (an int), e E f g G (a double) or s S (a wide
// string). The length written, or -1 when it did not fit (the buffer then
// holds what fitted).
int ntSwprintf(char16_t* buffer, std::size_t count, const char16_t* format, ...);

// Puts c in front of the text; capacity is the buffer's size in units.
// 0, or 1 (text unchanged) when there is no room.
int ntWstrPrependChar(char16_t* text, std::size_t capacity, char16_t c);
// Removes the first unit; the new length.
int ntWstrRemoveFirstChar(char16_t* text);

// One argument slot of a message: a string (narrow or wide), an int or a double.
union nt_arg_t {
    const char* s;
    std::int32_t i;
    double d;
};

// Counts the conversions of a printf format ("%" followed by neither a blank
// nor "%"); *wide is set when the argument of the first "%s" that has a
// non-empty wide string is found. The count.
int ntCountFormatArgs(const nt_arg_t* args, const char* format, int* count, int* wide);
// Builds a wide message from a narrow format and arg_count arguments whose
// strings may be narrow or wide, into out (out_count units). The output
// begins with a mark (0xFFFE put in front unless the format began with one).
// 1 when the output began with a mark, 0 when one was put in front, -1 when
// it did not fit in out.
int ntFormatWideMessage(const nt_arg_t* args, int arg_count, const char* format, char16_t* out,
                        std::size_t out_count);
