// The fuzz input as a file, for the readers that take a path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/files.h"

// Writes the input to a new temporary file and returns its path; empty, with
// nothing left behind, when it cannot be written.
inline std::string fuzz_input_file(const std::uint8_t* data, std::size_t size, const char* prefix)
{
    std::string path;
    std::FILE* f = pf_create_temp_file(pf_temp_dir(), prefix, path);
    if (f == nullptr)
        return {};
    bool written = std::fwrite(data, 1, size, f) == size;
    written = std::fclose(f) == 0 && written;
    if (!written) {
        pf_remove_file(path.c_str());
        return {};
    }
    return path;
}

// A property the target checks: a failure ends the run as a crash, so the
// fuzzer keeps the input.
inline void fuzz_check(bool ok)
{
    if (!ok)
        std::abort();
}
