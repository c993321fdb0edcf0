#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "motion/qtx_library.h"

namespace {

TEST(QtxStatus, EveryStatusBecomesItsCode)
{
    struct Case {
        int status;
        err_code_t code;
    };
    // 256 and 267 to 279 are numbers of our own codes as well (267 is
    // ERR_MC_CONFIG_MISSING, 277 ERR_MC_NEEDS_RESET, ...): a status is never
    // taken for the code of the same number.
    const Case cases[] = {
        {0, 0},
        {12, ERR_MC_AXIS_BUSY},
        {17, ERR_MC_NO_HOME},
        {18, ERR_MC_AXIS_AT_LIMIT},
        {19, ERR_MC_AXIS_AT_LIMIT},
        {21, ERR_MC_KILL_SWITCH},
        {22, ERR_MC_JOYSTICK_ENABLE},
        {256, ERR_MC_COMM},
        {275, ERR_MC_COMM},
        {267, ERR_MC_AXIS_INACTIVE},
        {268, ERR_MC_CONFIG},
        {269, ERR_MC_CONFIG},
        {270, ERR_MC_CONFIG},
        {271, ERR_MC_NEEDS_RESET},
        {274, ERR_MC_NEEDS_RESET},
        {276, ERR_CAN_NODE_NOT_AVAIL},
        {277, ERR_MC_CONFIRM_INIT},
        {278, ERR_MC_CONFIG_MISSING},
        {279, ERR_MC_CONFIG_CORRUPT},
        // Everything else, neighbours of the mapped values included.
        {1, ERR_MC_MISC},
        {-1, ERR_MC_MISC},
        {11, ERR_MC_MISC},
        {20, ERR_MC_MISC},
        {23, ERR_MC_MISC},
        {255, ERR_MC_MISC},
        {257, ERR_MC_MISC},
        {266, ERR_MC_MISC},
        {272, ERR_MC_MISC},
        {273, ERR_MC_MISC},
        {280, ERR_MC_MISC},
        {INT_MIN, ERR_MC_MISC},
        {INT_MAX, ERR_MC_MISC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status));
        EXPECT_EQ(mc_qtx_status_to_err(c.status), c.code);
    }
}

} // namespace
