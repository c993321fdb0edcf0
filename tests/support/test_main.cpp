// The entry of every test program: GoogleTest's, with the module resets run
// before each case.
#include <gtest/gtest.h>

#include "platform/state_reset.h"
#include "tests/support/isolation.h"

namespace pm_test {

void reset_module_state() { pf_state_reset_all(); }

namespace {

// Runs before the fixture of the case is made, so its set-up starts from
// the fresh state too.
class ModuleStateReset : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { reset_module_state(); }
};

} // namespace

} // namespace pm_test

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new pm_test::ModuleStateReset);
    return RUN_ALL_TESTS();
}
