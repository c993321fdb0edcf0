// Runs a dump into a temporary stream and returns what it wrote.
#pragma once

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "base/file_stream.h"

template <typename F> std::string dump_text(F&& dump)
{
    u_file_stream stream(std::tmpfile());
    EXPECT_NE(stream.get(), nullptr);
    if (stream.get() == nullptr)
        return {};
    dump(stream.get());
    std::string text;
    std::rewind(stream.get());
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream.get())) > 0)
        text.append(buffer, n);
    return text;
}
