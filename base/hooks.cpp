/*
 * Holds the process-wide print, host and memory hooks with their defaults, and the default
 * printers they point to. It also registers, under "hooks" in the platform state registry, a
 * function that restores every hook to its default. All three stream printers go through
 * vprint_flush, so each message is flushed as soon as it is written. u_print_hook_file tells which
 * stream the current print hook uses by comparing it with the two stream printers.
 */
#include "base/hooks.h"

#include <cstdarg>
#include <cstdlib>

#include "base/time_text.h"
#include "platform/memory.h"
#include "platform/state_reset.h"

print_hook_t gl_PrintHook = u_print_stderr;
print_hook_t gl_PrintHook2 = u_print_none;
host_hooks_t gl_HostHooks = {hook_default_abort, hook_default_slot1, hook_default_idle};

void* (*gl_MallocHook)(std::size_t) = pf_memory_alloc;
void* (*gl_ReallocHook)(void*, std::size_t) = std::realloc;
void* (*gl_CallocHook)(std::size_t, std::size_t) = pf_memory_calloc;
void (*gl_FreeHook)(void*) = std::free;

namespace {

// Runs during static initialization, so the reset is registered before any library call; the
// lambda repeats the defaults above, so a changed default must be changed in both places.
[[maybe_unused]] const bool hooks_registered = pf_state_register(
    "hooks",
    [] {
        gl_PrintHook = u_print_stderr;
        gl_PrintHook2 = u_print_none;
        gl_HostHooks = {hook_default_abort, hook_default_slot1, hook_default_idle};
        gl_MallocHook = pf_memory_alloc;
        gl_ReallocHook = std::realloc;
        gl_CallocHook = pf_memory_calloc;
        gl_FreeHook = std::free;
    },
    PF_STATE_SETTINGS);

// The flush keeps each message from waiting in the stream's buffer, so messages appear when they
// are printed.
int vprint_flush(std::FILE* stream, const char* format, std::va_list args)
{
    int n = std::vfprintf(stream, format, args);
    std::fflush(stream);
    return n;
}

} // namespace

int u_print_stderr(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    int n = vprint_flush(stderr, format, args);
    va_end(args);
    return n;
}

int u_print_stdout(const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    int n = vprint_flush(stdout, format, args);
    va_end(args);
    return n;
}

int u_print_none(const char*, ...) { return 0; }

int u_fprintf_flush(std::FILE* stream, const char* format, ...)
{
    std::va_list args;
    va_start(args, format);
    int n = vprint_flush(stream, format, args);
    va_end(args);
    return n;
}

// Compares function addresses, so a host hook that itself writes to stdout still gives null here.
std::FILE* u_print_hook_file()
{
    if (gl_PrintHook == u_print_stdout)
        return stdout;
    if (gl_PrintHook == u_print_stderr)
        return stderr;
    return nullptr;
}

int u_print_time_msg(const char* format, ...)
{
    char stamp[40];
    u_timestamp_string(stamp);
    gl_PrintHook("%s ", stamp);

    char message[512];
    std::va_list args;
    va_start(args, format);
    // vsnprintf cuts the message to 511 characters plus its terminator; passing it back as a "%s"
    // argument keeps any percent signs in the text from being read as format directives a second
    // time.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    return gl_PrintHook("%s", message);
}

int hook_default_abort(int) { return 0; }

// A null abort check counts as no request.
bool u_abort_requested() { return gl_HostHooks.abort_check != nullptr && gl_HostHooks.abort_check(0) != 0; }
int hook_default_slot1() { return 0; }
void hook_default_idle() {}
