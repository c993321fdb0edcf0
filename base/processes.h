// Running other programs. A command line holds at most 287 characters.
#pragma once

// Show modes: 0 minimised, 2 hidden, anything else normal (where the host
// has windows).
//
// Runs a command line (leading blanks skipped) as a program in a new console
// with the caller's handles; when that cannot start, through the host's
// command interpreter. Waits for it and returns its exit code (0 when that
// cannot be read), or the host's error number when neither start succeeds.
int ntRunCommand(const char* command_line, int show);
// Starts a command line as a program, without the caller's handles and
// without the interpreter; with wait set, waits and returns its exit code,
// otherwise returns 0 at once. The host's error number when it cannot start.
int ntStartProcess(const char* command_line, int show, int wait);
