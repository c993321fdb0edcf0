// Global hooks through which the library prints, waits, polls for an abort
// and takes memory. A host replaces them before its first library call.
#pragma once

#include <cstddef>
#include <cstdio>

#if defined(__GNUC__) || defined(__clang__)
#define U_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define U_PRINTF_FORMAT(fmt, args)
#endif

typedef int (*print_hook_t)(const char* format, ...);

struct host_hooks_t {
    int (*abort_check)(int);
    int (*reserved)();
    void (*idle)();
};

extern print_hook_t gl_PrintHook;
extern print_hook_t gl_PrintHook2;
extern host_hooks_t gl_HostHooks;

extern void* (*gl_MallocHook)(std::size_t size);
extern void* (*gl_ReallocHook)(void* block, std::size_t size);
extern void* (*gl_CallocHook)(std::size_t count, std::size_t elem_size);
extern void (*gl_FreeHook)(void* block);

int u_print_stderr(const char* format, ...) U_PRINTF_FORMAT(1, 2);
int u_print_stdout(const char* format, ...) U_PRINTF_FORMAT(1, 2);
int u_print_none(const char* format, ...) U_PRINTF_FORMAT(1, 2);
int u_fprintf_flush(std::FILE* stream, const char* format, ...) U_PRINTF_FORMAT(2, 3);
// The stream that the current gl_PrintHook writes to, or null.
std::FILE* u_print_hook_file();
// The local time, one blank and the message (cut to 511 characters).
int u_print_time_msg(const char* format, ...) U_PRINTF_FORMAT(1, 2);

int hook_default_abort(int ignored);
// Whether the host asks a long operation to stop: its abort check, asked
// with 0, answers non-zero.
bool u_abort_requested();
int hook_default_slot1();
void hook_default_idle();
