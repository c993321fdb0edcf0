// The command line of the Pellomar program.
#pragma once

// Set by "-Verbose": progress goes to the standard output stream.
extern bool opt_verbose;

// The default controls file, looked for in the current directory.
inline constexpr const char* DEFAULT_CONTROLS_FILE = "Pellomar.csv";

struct tool_args_t {
    const char* in_file;       // null when none was given
    const char* out_file;      // null when none was given
    const char* controls_file; // DEFAULT_CONTROLS_FILE unless "-Controls" named another
    bool overwrite;
};

// Reads the arguments after the program name from left to right: options
// (keywords without regard to case) anywhere, the first other argument the
// input file, the second the output file. Sets opt_verbose for "-Verbose".
// 0, or 1 after it printed the error; the presence of both file names is
// checked here too.
int tool_parse_args(int argc, char** argv, tool_args_t* args);
