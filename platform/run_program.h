// Runs a program to its end, the way a script would: in a working directory
// of its own, with its standard streams on files.
#pragma once

#include <string>
#include <vector>

// Each argument reaches the program as one argument, exactly as given. The
// exit code goes to status, -1 when the program did not end by itself. False
// when it could not be started.
bool pf_run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& work_dir, const std::string& stdin_path,
                    const std::string& stdout_path, const std::string& stderr_path, int* status);
