// Temporary files that go when the program is interrupted (SIGINT, SIGTERM;
// on Windows also Ctrl+Break) while they exist. A program that handles
// those signals itself keeps its own handling; its temporary files are then
// its own to remove.
#pragma once

#include <string>

// Registers a file for removal on interruption. A slot, or -1 when none is
// free or the path is too long (the file then stays unguarded).
int pf_guard_temp_file(const std::string& path);
// Forgets the registration; call it once the file is gone or renamed.
void pf_release_temp_file(int slot);

// A registration for as long as the object lives.
class pf_temp_guard {
  public:
    explicit pf_temp_guard(const std::string& path) : slot_(pf_guard_temp_file(path)) {}
    ~pf_temp_guard() { pf_release_temp_file(slot_); }
    pf_temp_guard(const pf_temp_guard&) = delete;
    pf_temp_guard& operator=(const pf_temp_guard&) = delete;

  private:
    int slot_;
};
