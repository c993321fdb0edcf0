// Starting other programs and waiting for them.
#pragma once

#include <cstdint>

typedef std::intptr_t pf_process_t;

enum pf_show_t { PF_SHOW_MINIMIZED, PF_SHOW_HIDDEN, PF_SHOW_NORMAL };

// Starts a command line as a program: its first word names the program (found
// on the host's search path), the rest are its arguments. new_console and
// show apply where the host has console windows. 0, or the host's error
// number when the program cannot be started.
int pf_start_program(const char* command_line, bool new_console, bool inherit_handles, pf_show_t show,
                     pf_process_t* process);
// Starts a command line through the host's command interpreter.
int pf_start_shell_command(const char* command_line, pf_show_t show, pf_process_t* process);
// Waits for the process to end and releases it; false when its exit code
// cannot be read.
bool pf_wait_process(pf_process_t process, int* exit_code);
// Ends the process at once, as a crash would, without releasing it: wait for
// it afterwards. False for a process that was not started here.
bool pf_end_process(pf_process_t process);
// Lets the process run on by itself and releases it.
void pf_release_process(pf_process_t process);
// The host's error number for a command line that is too long.
int pf_command_too_long_error();
