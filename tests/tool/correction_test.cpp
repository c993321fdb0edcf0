/*
 * Checks that apply_correction returns ERR_PARAM_OUT_OF_RANGE for a set whose centre or radius
 * cannot fit the removal record, and that the phase values and window width are left as they were.
 */
#include "tool/correction.h"

#include <vector>

#include "tests/support/records.h"
#include "tests/support/support.h"

namespace {

TEST(Correction, ASetThatDoesNotFitTheRecordIsRefusedBeforeAnyWork)
{
    std::vector<std::int32_t> before(64);
    for (int i = 0; i < 64; ++i)
        before[i] = 10 * i;
    pm_test::PhaseMap map({0, 0, 8, 8}, before);
    mat_i4_t& phase = map.record;

    control_set_t set{};
    set.cam_height = 8;
    set.center_y = 4;
    set.radius = 3;
    set.control[6] = 1;
    // Both a centre just past the 16-bit top and one far below the bottom are refused.
    for (double centre : {32768.0, -40000.0}) {
        set.center_x = centre;
        EXPECT_EQ(apply_correction(&phase, &phase.window, &set), ERR_PARAM_OUT_OF_RANGE) << centre;
    }
    set.center_x = 4;
    set.radius = 50000;
    EXPECT_EQ(apply_correction(&phase, &phase.window, &set), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(std::vector<std::int32_t>(phase.matrix, phase.matrix + 64), before);
    EXPECT_EQ(phase.window.width, 8);
}

} // namespace
