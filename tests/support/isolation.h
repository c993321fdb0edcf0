// Isolation between the cases of one test program: before each case, every
// module that keeps process-wide state is put back to where the process
// started (platform/state_reset.h), so that a case sees the same whether it
// runs in a process of its own or after others in one process.
#pragma once

namespace pm_test {

// What runs before each case.
void reset_module_state();

} // namespace pm_test
