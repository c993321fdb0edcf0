// Removal of temporary files on interruption. The runtime turns Ctrl+C and
// Ctrl+Break into SIGINT and SIGBREAK (and raise gives SIGTERM); its handler
// runs on a thread of its own, which deletes what is registered and then
// lets the signal end the process as it would have. Only a signal still at
// its default action is taken over.
#include <windows.h>

#include <csignal>
#include <mutex>
#include <string>

#include "platform/internal/temp_slots.h"
#include "platform/temp_guard.h"
#include "platform/win32/text_win32.h"

namespace {

pf_temp_slots<wchar_t> slots;
constexpr int guarded_signals[] = {SIGINT, SIGTERM, SIGBREAK};

extern "C" void remove_temp_files(int signal_number)
{
    slots.remove_all([](const wchar_t* path) { DeleteFileW(path); });
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void install_handlers()
{
    for (int signal_number : guarded_signals) {
        auto previous = std::signal(signal_number, remove_temp_files);
        if (previous != SIG_DFL && previous != SIG_ERR)
            std::signal(signal_number, previous);
    }
}

} // namespace

int pf_guard_temp_file(const std::string& path)
{
    static std::once_flag installed;
    std::call_once(installed, install_handlers);
    return slots.take(pf_wide_text(path.c_str()));
}

void pf_release_temp_file(int slot) { slots.give_back(slot); }
