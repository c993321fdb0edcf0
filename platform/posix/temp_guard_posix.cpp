// Signal-time removal of temporary files: the handler unlinks what is
// registered, then lets the signal do what it would have done (end the
// process). Only a signal still at its default action is taken over, so a
// program's own handling stays as it was.
#include <csignal>
#include <mutex>
#include <signal.h>
#include <unistd.h>

#include "platform/internal/temp_slots.h"
#include "platform/temp_guard.h"

namespace {

pf_temp_slots<char> slots;
constexpr int guarded_signals[] = {SIGINT, SIGTERM};

extern "C" void remove_temp_files(int signal_number)
{
    slots.remove_all([](const char* path) { unlink(path); });
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
    // Blocked while this handler runs; delivered, at its default action, on return.
    raise(signal_number);
}

void install_handlers()
{
    for (int signal_number : guarded_signals) {
        struct sigaction previous {};
        if (sigaction(signal_number, nullptr, &previous) != 0)
            continue;
        if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_DFL)
            continue;
        struct sigaction action {};
        action.sa_handler = remove_temp_files;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(signal_number, &action, nullptr);
    }
}

} // namespace

int pf_guard_temp_file(const std::string& path)
{
    static std::once_flag installed;
    std::call_once(installed, install_handlers);
    return slots.take(path);
}

void pf_release_temp_file(int slot) { slots.give_back(slot); }
