/*
 * Starts other programs through the platform's child-process layer. Both entry points refuse
 * command lines longer than 287 characters and map the caller's show number to a platform mode.
 * They then either wait for the exit code or let go of the process. Only ntRunCommand falls back
 * to the shell when starting the program directly fails.
 */
#include "base/processes.h"

#include <cstring>

#include "base/hooks.h"
#include "platform/child_process.h"

namespace {

// The longest command line that the system's fixed buffer of 288 bytes holds.
constexpr std::size_t max_command = 287;

pf_show_t show_of(int show)
{
    // 0 gives minimised, 2 hidden, any other number, e.g. 1 or -5, normal.
    return show == 0 ? PF_SHOW_MINIMIZED : show == 2 ? PF_SHOW_HIDDEN : PF_SHOW_NORMAL;
}

// A longer command line is refused rather than cut, which would run another command.
bool fits(const char* function, const char* command_line)
{
    if (std::strlen(command_line) <= max_command)
        return true;
    gl_PrintHook("%s: command line longer than %d characters\n", function, static_cast<int>(max_command));
    return false;
}

int wait_for(pf_process_t process)
{
    int code = 0;
    // A failed wait returns 0, which looks the same as a clean exit.
    return pf_wait_process(process, &code) ? code : 0;
}

} // namespace

int ntRunCommand(const char* command_line, int show)
{
    if (command_line == nullptr)
        command_line = "";
    // Blanks are skipped before the length check, so they do not count toward the 287.
    while (*command_line == ' ' || *command_line == '\t')
        ++command_line;
    if (!fits("ntRunCommand", command_line))
        return pf_command_too_long_error();
    pf_process_t process = 0;
    if (pf_start_program(command_line, true, true, show_of(show), &process) != 0) {
        int err = pf_start_shell_command(command_line, show_of(show), &process);
        if (err != 0)
            return err;
    }
    return wait_for(process);
}

int ntStartProcess(const char* command_line, int show, int wait)
{
    if (command_line == nullptr)
        command_line = "";
    if (!fits("ntStartProcess", command_line))
        return pf_command_too_long_error();
    pf_process_t process = 0;
    int err = pf_start_program(command_line, true, false, show_of(show), &process);
    if (err != 0)
        return err;
    if (wait != 0)
        return wait_for(process);
    // Without a wait the process keeps running on its own; its exit code is not collected.
    pf_release_process(process);
    return 0;
}
