/*
 * Runs a program to its end with a chosen working directory and chosen files for its standard
 * input, output and error, and reports its exit code. Every name and argv are built before the
 * fork, since the child may make only async-signal-safe calls. A close-on-exec pipe tells the
 * outcomes apart: a successful exec closes the write end, so the parent reads end of file, while a
 * failed setup writes one byte first. The parent reaps the child in both cases.
 */
#include "platform/run_program.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/text_encoding.h"

namespace {

// In the child, between fork and exec: only async-signal-safe calls.
bool put_on(const char* path, int flags, int fd)
{
    int opened = ::open(path, flags, 0666);
    if (opened < 0)
        return false;
    bool ok = ::dup2(opened, fd) >= 0;
    ::close(opened);
    return ok;
}

} // namespace

bool pf_run_program(const std::string& program, const std::vector<std::string>& args,
                    const std::string& work_dir, const std::string& stdin_path,
                    const std::string& stdout_path, const std::string& stderr_path, int* status)
{
    // Everything the child needs is made before the fork.
    std::string exe = pf_host_file_name(program.c_str());
    std::string dir = pf_host_file_name(work_dir.c_str());
    std::string in = pf_host_file_name(stdin_path.c_str());
    std::string out = pf_host_file_name(stdout_path.c_str());
    std::string err = pf_host_file_name(stderr_path.c_str());
    std::vector<std::string> words{exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // A pipe closed by a successful exec tells the parent that the program started.
    int started[2];
    if (::pipe2(started, O_CLOEXEC) != 0)
        return false;
    pid_t pid = ::fork();
    if (pid < 0) {
        ::close(started[0]);
        ::close(started[1]);
        return false;
    }
    if (pid == 0) {
        constexpr int write_flags = O_WRONLY | O_CREAT | O_TRUNC;
        // chdir comes first, so relative stream paths are taken from work_dir. Output files are
        // created or truncated.
        if (::chdir(dir.c_str()) == 0 && put_on(in.c_str(), O_RDONLY, 0) &&
            put_on(out.c_str(), write_flags, 1) && put_on(err.c_str(), write_flags, 2))
            ::execv(exe.c_str(), argv.data());
        // _exit skips atexit handlers and stdio buffers copied from the parent.
        char failed = 1;
        [[maybe_unused]] ssize_t w = ::write(started[1], &failed, 1);
        ::_exit(127);
    }
    ::close(started[1]);
    char failed = 0;
    ssize_t r = 0;
    do {
        r = ::read(started[0], &failed, 1);
    } while (r < 0 && errno == EINTR);
    ::close(started[0]);
    int wait_status = 0;
    pid_t w = 0;
    do {
        w = ::waitpid(pid, &wait_status, 0);
    } while (w < 0 && errno == EINTR);
    // A byte read means the child failed before exec, and *status is then left untouched. A child
    // ended by a signal reports -1.
    if (r > 0 || w < 0)
        return false;
    *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    return true;
}
