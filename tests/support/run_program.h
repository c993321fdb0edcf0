// Runs a built program as a separate process, the way a script would.
#pragma once

#include <string>
#include <vector>

namespace pm_test {

struct ProgramRun {
    int status;      // the exit status, or -1 when the program did not exit normally
    std::string out; // what it wrote to its standard output stream
    std::string err; // and to its standard error stream
};

// Runs program with the arguments in work_dir, its standard input fed from
// input; each argument reaches it as given.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input = "", const std::string& work_dir = ".");

} // namespace pm_test
