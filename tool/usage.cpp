/*
 * Keeps the usage text as a fixed array of lines and prints each one with its own line end on the
 * standard output stream.
 */
#include "tool/usage.h"

#include <cstdio>

namespace {

// Empty strings print as blank lines, and the default controls name written here repeats
// DEFAULT_CONTROLS_FILE from options.h, so a change to one needs the other.
const char* const usage_lines[] = {
    "Pellomar",
    "Version 2",
    "",
    "This program reads a Veridane binary data file,",
    "applies a retrace correction to the height map,",
    "and outputs the result to another binary data file.",
    "",
    "The program reads control values from a separate file,",
    "which is \"Pellomar.csv\" by default.",
    "A different file can be specified using the \"-Controls\" option.",
    "The controls file must be in the Comma Separated Values (CSV) format.",
    "",
    "Usage:",
    "",
    "Pellomar [Options] InFile OutFile",
    "",
    "Options:",
    "",
    "Options are specified by a prefix dash (-) character followed by a keyword.",
    "Keywords are not case-sensitive.",
    "",
    "-Controls ControlsFile",
    "This option specifies the file containing control values.",
    "If this option is not specified, the default controls file is",
    "\"Pellomar.csv\".",
    "",
    "-Overwrite",
    "This option causes the program to quietly overwrite a pre-existing output file.",
    "If this option is not specified and if the output file already exists,",
    "the operator is prompted to confirm that the file may be overwritten.",
    "",
    "-Verbose",
    "This option causes verbose progress information to be output to the console.",
    "",
    "If successful, the exit status is 0.",
    "Otherwise, the exit status is 1 and an error message is output to the console.",
};

} // namespace

void print_usage()
{
    // The loop runs over the whole array, so lines added to it are printed with no count to
    // update.
    for (const char* line : usage_lines)
        std::printf("%s\n", line);
    // Flushed so the whole text is out before the caller returns its failure status, whatever the
    // buffering of the stream.
    std::fflush(stdout);
}
