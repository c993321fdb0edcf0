// The owner of a ramp reader's open stream, for std::unique_ptr: the stream
// is closed on every way out of the read.
#pragma once

#include <cstdio>

struct rr_file_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
