#include "tests/support/run_program.h"

#include <cstdlib>

#include "tests/support/support.h"

namespace pm_test {

namespace {

std::string in_quotes(const std::string& text) { return "\"" + text + "\""; }

int exit_status(int system_result)
{
#ifdef _WIN32
    return system_result;
#else
    // A wait status: the exit code in the second byte, no signal in the low bits.
    if ((system_result & 0x7F) != 0)
        return -1;
    return (system_result >> 8) & 0xFF;
#endif
}

} // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input, const std::string& work_dir)
{
    TempDir streams;
    std::string in_path = streams.write("stdin.txt", input);
    std::string out_path = streams.file("stdout.txt");
    std::string err_path = streams.file("stderr.txt");
    std::string command = "cd " + in_quotes(work_dir) + " && " + in_quotes(program);
    for (const auto& a : args)
        command += " " + in_quotes(a);
    command += " < " + in_quotes(in_path) + " > " + in_quotes(out_path) + " 2> " + in_quotes(err_path);
    int result = std::system(command.c_str());
    return ProgramRun{exit_status(result), read_file(out_path), read_file(err_path)};
}

} // namespace pm_test
