// The text the program prints when it is started without arguments.
#pragma once

// Prints the usage text on the standard output stream.
void print_usage();
