// The whole Pellomar run: command line, controls file, overwrite question
// and the correction of one data file.
#pragma once

// Runs the program on its arguments and gives the exit status: 0 when the
// output file was written, 1 on every failure (after its message, except a
// refused overwrite) and after the usage text.
int pellomar_main(int argc, char** argv);
