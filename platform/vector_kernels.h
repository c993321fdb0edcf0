// Whether the library may build its vector kernels for x86 processors with
// AVX2 or AVX-512 (chosen at run time by what the processor offers).
#pragma once

// Not on Windows: its ABI does not keep the stack aligned for spilled 256- and
// 512-bit registers in code built by GCC.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(_WIN32) &&                                        \
    (defined(__GNUC__) || defined(__clang__))
#define PF_WIDE_VECTOR_KERNELS 1
#else
#define PF_WIDE_VECTOR_KERNELS 0
#endif
