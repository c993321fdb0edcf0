// Pieces shared by the dump sources.
#pragma once

#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "base/hooks.h"

inline void dump_null(std::FILE* stream) { u_fprintf_flush(stream, "NULL\n"); }

// A data address after its label, in at least eight upper-case digits: a
// 64-bit address is printed whole rather than cut to its low half.
inline void dump_address(std::FILE* stream, const char* label, const void* address)
{
    u_fprintf_flush(stream, "%s0x%8.8" PRIXPTR "\n", label, reinterpret_cast<std::uintptr_t>(address));
}
