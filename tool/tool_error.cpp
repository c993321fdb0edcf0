#include "tool/tool_error.h"

#include <cstdarg>
#include <cstdio>

void tool_error(const char* format, ...)
{
    // Progress written so far comes first when both streams share a console.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\nERROR: ", PELLOMAR_NAME);
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}
