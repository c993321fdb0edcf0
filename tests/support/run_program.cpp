/*
 * Runs an outside program with its three standard streams routed through files in a temporary
 * directory. The input file is written first, the platform call runs the program against those
 * paths, and both output files are read back as text after it returns.
 */
#include "tests/support/run_program.h"

#include <fstream>
#include <sstream>

#include "platform/run_program.h"
#include "tests/support/support.h"

namespace pm_test {

namespace {

// The streams are text: a Windows program ends its lines with CR LF.
std::string read_text(const std::string& path)
{
    // Text mode, so on Windows the program's CR LF line ends read back as LF.
    std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())));
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

ProgramRun run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input, const std::string& work_dir)
{
    TempDir streams;
    std::string in_path = streams.write("stdin.txt", input);
    std::string out_path = streams.file("stdout.txt");
    std::string err_path = streams.file("stderr.txt");
    int status = -1;
    // A failed start marks the test failed without stopping it, and the output files are still
    // read back.
    if (!pf_run_program(program, args, work_dir, in_path, out_path, err_path, &status))
        ADD_FAILURE() << "cannot start " << program;
    // The outputs are read here, before streams goes out of scope and deletes the files.
    return ProgramRun{status, read_text(out_path), read_text(err_path)};
}

} // namespace pm_test
