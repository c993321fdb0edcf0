// Runs a dump into a temporary stream and returns what it wrote.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

template <typename F> std::string dump_text(F&& dump)
{
    std::FILE* stream = std::tmpfile();
    EXPECT_NE(stream, nullptr);
    if (!stream)
        return {};
    dump(stream);
    std::string text;
    std::rewind(stream);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream)) > 0)
        text.append(buffer, n);
    std::fclose(stream);
    return text;
}
