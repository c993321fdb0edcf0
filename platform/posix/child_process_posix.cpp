// Programs are started with posix_spawnp, which reports a failed exec as its
// result. There are no console windows here: the new-console flag and the
// show mode have no effect, and a child shares the caller's standard streams
// whether or not handles are inherited (the library's own descriptors are
// close-on-exec anyway).
#include "platform/child_process.h"

#include <cerrno>
#include <mutex>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::mutex children_lock;
std::set<pid_t> children;

// Blank-separated words; double quotes group blanks into a word and are
// dropped, and \" stands for a quote inside a word.
std::vector<std::string> split_words(const char* line)
{
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    bool quoted = false;
    for (const char* p = line; *p != '\0'; ++p) {
        char c = *p;
        if (c == '\\' && p[1] == '"') {
            word += '"';
            in_word = true;
            ++p;
        } else if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_word)
                words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word)
        words.push_back(std::move(word));
    return words;
}

int spawn(const std::vector<std::string>& words, pf_process_t* process)
{
    if (words.empty())
        return ENOENT;
    std::vector<char*> argv;
    for (const auto& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int err = ::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (err != 0)
        return err;
    std::lock_guard<std::mutex> hold(children_lock);
    children.insert(pid);
    *process = pid;
    return 0;
}

bool take_child(pf_process_t process)
{
    std::lock_guard<std::mutex> hold(children_lock);
    return children.erase(static_cast<pid_t>(process)) == 1;
}

} // namespace

int pf_start_program(const char* command_line, bool, bool, pf_show_t, pf_process_t* process)
{
    if (command_line == nullptr || process == nullptr)
        return EINVAL;
    return spawn(split_words(command_line), process);
}

int pf_start_shell_command(const char* command_line, pf_show_t, pf_process_t* process)
{
    if (command_line == nullptr || process == nullptr)
        return EINVAL;
    return spawn({"/bin/sh", "-c", command_line}, process);
}

// A child that ends by a signal answers 128 plus the signal number, as the
// shell reports it.
bool pf_wait_process(pf_process_t process, int* exit_code)
{
    if (!take_child(process))
        return false;
    int status = 0;
    pid_t r = 0;
    do {
        r = ::waitpid(static_cast<pid_t>(process), &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0)
        return false;
    if (WIFEXITED(status))
        *exit_code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        *exit_code = 128 + WTERMSIG(status);
    else
        return false;
    return true;
}

bool pf_end_process(pf_process_t process)
{
    {
        std::lock_guard<std::mutex> hold(children_lock);
        if (children.count(static_cast<pid_t>(process)) == 0)
            return false;
    }
    return ::kill(static_cast<pid_t>(process), SIGKILL) == 0;
}

// The child is still reaped when it ends, so it leaves no zombie behind.
void pf_release_process(pf_process_t process)
{
    if (!take_child(process))
        return;
    std::thread([pid = static_cast<pid_t>(process)] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

int pf_command_too_long_error() { return E2BIG; }
