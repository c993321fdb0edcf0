/*
 * Checks the mc_units conversions between user units and controller counts, the interpolating
 * mc_lut_t tables, the command and report tables on an axis, and position reads through the
 * per-axis counts cache. Most tests use stage_axes from the rig and set axis fields such as zero,
 * active, home, counts and the table pointers directly before calling the code. The rig log shows
 * when a position read asks the controller. PrintCapture checks printed messages and
 * CountingAllocator checks released memory.
 */
#include <cfloat>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "motion/mc_units.h"
#include "tests/motion/mc_rig.h"
#include "tests/support/support.h"

namespace {

using pm_test::McRig;
using pm_test::stage_axes;

// 40000 counts per inch on X; T, R and P at one count per degree.
TEST(McUnits, UnitsToCountsRoundsHalfAwayFromZero)
{
    McRig rig(stage_axes());
    struct Case {
        std::uint16_t axis;
        float units;
        std::int32_t counts;
    };
    // At 40000 counts per inch, -0.00001 inch is -0.4 counts and rounds to 0. 0.0000375 inch is
    // 1.5 counts and rounds away from zero to 2, or -2 when negative. Results beyond the int32
    // range saturate, and axis 8 or an inactive axis gives 0 counts.
    const Case cases[] = {
        {0, 1.0f, 40000},
        {0, -0.00001f, 0},
        // -0.0000125 is just above -0.0000125 as a float: -0.49999999 counts, so 0.
        {0, -0.0000125f, 0},
        {0, -0.0000126f, -1},
        {0, 0.0000375f, 2},
        {0, -0.0000375f, -2},
        {0, 1e9f, INT32_MAX},
        {0, -1e9f, INT32_MIN},
        {3, 90.0f, 90},
        {4, -45.4f, -45},
        {5, 0.5f, 1},
        {8, 1.0f, 0},
        {6, 1.0f, 0}, // not configured, so inactive
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.axis) + " " + std::to_string(c.units));
        EXPECT_EQ(mc_units_to_counts(rig.rec(), c.axis, c.units), c.counts);
    }
}

TEST(McUnits, CountsToUnitsAppliesZerosAndWrapsTheta)
{
    McRig rig(stage_axes());
    EXPECT_FLOAT_EQ(mc_counts_to_units(rig.rec(), 0, 40000), 1.0f);
    rig.axis(0).zero = 0.25f;
    rig.axis(0).user_zero = 0.5f;
    // The result is counts over scale minus both zeros: 1.0 - 0.25 - 0.5 = 0.25.
    EXPECT_FLOAT_EQ(mc_counts_to_units(rig.rec(), 0, 40000), 0.25f);
    // Axis 8 and an axis with zero steps both give FLT_MAX as the no-value result.
    EXPECT_EQ(mc_counts_to_units(rig.rec(), 8, 40000), FLT_MAX);
    rig.axis(1).steps = 0;
    EXPECT_EQ(mc_counts_to_units(rig.rec(), 1, 40000), FLT_MAX);
    rig.axis(1).steps = 200;

    struct Case {
        std::int32_t counts;
        float with_y;
        float without_y;
    };
    // Theta, axis 3, wraps according to whether Y is active. With Y active it lands in (-180,
    // 180], so 190 gives -170 and -180 gives 180. Without Y it lands in [0, 360), so -10 gives 350
    // and -190 gives 170.
    const Case cases[] = {{370, 10, 10},   {190, -170, 190}, {-180, 180, 180}, {180, 180, 180},
                          {-10, -10, 350}, {720, 0, 0},      {-190, 170, 170}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counts);
        rig.axis(1).active = 1;
        EXPECT_FLOAT_EQ(mc_counts_to_units(rig.rec(), 3, c.counts), c.with_y);
        rig.axis(1).active = 0;
        EXPECT_FLOAT_EQ(mc_counts_to_units(rig.rec(), 3, c.counts), c.without_y);
    }
    // Roll is rotary but never wrapped.
    EXPECT_FLOAT_EQ(mc_counts_to_units(rig.rec(), 4, 370), 370.0f);
}

// A table allocated to its exact size, so that a read past either end is
// one past the block.
struct Lut {
    mc_lut_t t{};
    explicit Lut(const std::vector<std::pair<float, float>>& points)
    {
        arr_fpair_init(&t);
        EXPECT_EQ(arr_fpair_resize(&t, static_cast<int>(points.size()), false), 0);
        for (std::size_t i = 0; i < points.size(); ++i)
            t.data[i] = {points[i].first, points[i].second};
    }
    ~Lut() { arr_fpair_free(&t); }
};

TEST(McUnits, LutLookupOnUniformAndUnevenTables)
{
    Lut uniform({{0, 0}, {1, 2}, {2, 3}});
    Lut uneven({{0, 0}, {0.1f, 1}, {0.2f, 2}, {5, 3}, {10, 13}});
    Lut single({{4, 7}});
    struct Case {
        const mc_lut_t* table;
        double x;
        err_code_t err;
        double y;
    };
    // Inside a segment the result is linear. 1.5 on uniform lies halfway from (1,2) to (2,3),
    // giving 2.5; 7.5 on uneven lies halfway from (5,3) to (10,13), giving 8. An x outside the
    // first and last points, or NaN, returns ERR_PARAM_OUT_OF_RANGE, and a one-point table matches
    // only its own x.
    const Case cases[] = {
        {&uniform.t, 1.5, 0, 2.5},
        {&uniform.t, 2.0, 0, 3.0},
        {&uniform.t, 0.0, 0, 0.0},
        {&uniform.t, 0.25, 0, 0.5},
        {&uniform.t, 2.1, ERR_PARAM_OUT_OF_RANGE, 0},
        {&uniform.t, -0.1, ERR_PARAM_OUT_OF_RANGE, 0},
        {&uniform.t, NAN, ERR_PARAM_OUT_OF_RANGE, 0},
        {&uneven.t, 7.5, 0, 8.0},
        {&uneven.t, 0.15, 0, 1.5},
        {&uneven.t, 5.0, 0, 3.0},
        {&uneven.t, 2.6, 0, 2.5},
        {&single.t, 4.0, 0, 7.0},
        {&single.t, 4.5, ERR_PARAM_OUT_OF_RANGE, 0},
        {nullptr, 1.0, ERR_INVALID_PARAM, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        double y = -1;
        ASSERT_EQ(mc_lut_lookup(c.table, c.x, &y), c.err);
        if (c.err == 0) {
            // y is compared only on success; the failing cases check just the error code.
            EXPECT_NEAR(y, c.y, 1e-6);
        }
    }
    // A table whose ends meet has no spacing to guess from.
    Lut flat({{1, 1}, {1, 2}});
    double y = 0;
    EXPECT_EQ(mc_lut_lookup(&flat.t, 1.0, &y), ERR_INVALID_PARAM);
}

TEST(McUnits, LutLookupReachesBothEndsOfALongTable)
{
    // Points bunched at the start, so the uniform guess lands far off.
    std::vector<std::pair<float, float>> points;
    for (int i = 0; i < 999; ++i)
        points.emplace_back(i * 0.001f, static_cast<float>(i));
    points.emplace_back(1000.0f, 2000.0f);
    Lut lut(points);
    for (double x : {0.0, 0.0005, 0.998, 1.0, 999.0, 1000.0}) {
        SCOPED_TRACE(x);
        double y = 0;
        ASSERT_EQ(mc_lut_lookup(&lut.t, x, &y), 0);
        // Up to 0.998, y is x times 1000; beyond that the last segment runs from (0.998, 998) to
        // (1000, 2000).
        double expected = x <= 0.998 ? x * 1000 : 998 + (x - 0.998) * (2000 - 998) / (1000 - 0.998);
        EXPECT_NEAR(y, expected, 1e-3);
    }
}

TEST(McUnits, MoveValueThroughTheCommandTable)
{
    McRig rig(stage_axes()); // X at 40000 counts per inch
    Lut bent({{0, 0}, {1, 2}, {2, 3}});
    Lut long_travel({{0, 0}, {2000, 2000}});
    struct Case {
        const char* name;
        const mc_lut_t* table;
        std::uint16_t mode;
        std::int32_t counts; // the axis's position; unknown and unhomed for MC_COUNTS_UNKNOWN
        float value;
        err_code_t err;
        double expected; // the value after the call, changed or not
    };
    // Mode 1 maps the target itself, so 1.5 gives 2.5. Mode 0 maps a step from the current
    // position: at 20000 counts (0.5 inch), a step of 1.0 ends at 1.5, and 2.5 - 1.0 gives 1.5;
    // from 1.5, a step of -1.0 gives 1.0 - 2.5 = -1.5. A start or end outside the table, or an
    // unknown, unhomed position, returns ERR_MC_RANGE and leaves the value as it was.
    const Case cases[] = {
        {"no table", nullptr, 0, 40000, 0.7f, 0, 0.7},
        {"absolute", &bent.t, 1, 0, 1.5f, 0, 2.5},
        {"absolute past the end", &bent.t, 1, 0, 2.5f, ERR_MC_RANGE, 2.5},
        {"relative forward", &bent.t, 0, 20000, 1.0f, 0, 1.5},
        {"relative back", &bent.t, 0, 60000, -1.0f, 0, -1.5},
        {"relative zero", &bent.t, 0, 40000, 0.0f, 0, 0.0},
        {"relative past the end", &bent.t, 0, 60000, 1.0f, ERR_MC_RANGE, 1.0},
        {"start outside the table", &bent.t, 0, -40000, 1.0f, ERR_MC_RANGE, 1.0},
        {"position unreadable", &bent.t, 0, MC_COUNTS_UNKNOWN, 0.5f, ERR_MC_RANGE, 0.5},
        // 1000 + 1e-5 is 1000 in float: the short step must survive the sum.
        {"short step far out", &long_travel.t, 0, 40000000, 1e-5f, 0, 1e-5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mc_axis_t& x = rig.axis(0);
        x.cmd_lut = const_cast<mc_lut_t*>(c.table);
        x.mode = c.mode;
        x.counts = c.counts;
        // home follows counts, so only the unknown-position case is unhomed.
        x.home = c.counts == MC_COUNTS_UNKNOWN ? 0 : 1;
        float value = c.value;
        EXPECT_EQ(mc_through_cmd_lut(rig.rec(), 0, &value), c.err);
        EXPECT_NEAR(value, c.expected, 1e-9 + std::fabs(c.expected) * 1e-6);
    }
    rig.axis(0).cmd_lut = nullptr;
    float value = 1;
    EXPECT_EQ(mc_through_cmd_lut(rig.rec(), 8, &value), ERR_MC_INVALID_AXIS);
}

TEST(McUnits, ReportTableOnConversionAndFreeingIt)
{
    pm_test::CountingAllocator alloc;
    McRig rig(std::vector<pm_test::McAxisSpec>{{'X', 100, 10, 1}}); // 1000 counts per inch
    auto* lut = static_cast<mc_lut_t*>(gl_CallocHook(1, sizeof(mc_lut_t)));
    ASSERT_EQ(arr_fpair_resize(lut, 3, false), 0);
    lut->data[0] = {0, 0};
    lut->data[1] = {1, 2};
    lut->data[2] = {2, 3};
    rig.axis(0).report_lut = lut;
    // 1500 counts is 1.5 inch, which the report table turns into 2.5. 2100 counts is 2.1 inch,
    // past the last point, so the result is FLT_MAX.
    EXPECT_FLOAT_EQ(mc_counts_to_units(rig.rec(), 0, 1500), 2.5f);
    EXPECT_FLOAT_EQ(mc_counts_to_units(rig.rec(), 0, 2000), 3.0f);
    EXPECT_EQ(mc_counts_to_units(rig.rec(), 0, 2100), FLT_MAX);

    // Freeing needs a record and an axis below 8. On success report_lut is set to null and the
    // allocator counts no live block.
    EXPECT_EQ(mc_free_axis_luts(nullptr, 0), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(mc_free_axis_luts(rig.rec(), 8), ERR_MC_INVALID_AXIS);
    EXPECT_EQ(mc_free_axis_luts(rig.rec(), 0), 0);
    EXPECT_EQ(rig.axis(0).report_lut, nullptr);
    EXPECT_EQ(alloc.live_blocks(), 0);
}

TEST(McUnits, GetPosUsesTheCountsCache)
{
    McRig rig(stage_axes());
    rig.axis(0).counts = 40000;
    float x = 0;
    // A known cached count is converted without any controller command.
    ASSERT_EQ(mc_get_pos(rig.rec(), 0, &x), 0);
    EXPECT_FLOAT_EQ(x, 1.0f);
    EXPECT_TRUE(rig.log().empty());

    // Unknown: read once, then cached.
    rig.set_counts(1, 20000);
    float y = 0;
    // Y at 20000 counts reads as 0.5 inch. The first call sends get_ipos 1 and stores the count;
    // the second call uses the stored count.
    ASSERT_EQ(mc_get_pos(rig.rec(), 1, &y), 0);
    ASSERT_EQ(mc_get_pos(rig.rec(), 1, &y), 0);
    EXPECT_FLOAT_EQ(y, 0.5f);
    EXPECT_EQ(rig.log(), (std::vector<std::string>{"get_ipos 1"}));
    EXPECT_EQ(rig.axis(1).counts, 20000);

    // Under joystick the cache stays unknown, so every read asks.
    rig.clear_log();
    rig.axis(2).joy_on = 1;
    rig.set_counts(2, 4000);
    float z = 0;
    ASSERT_EQ(mc_get_pos(rig.rec(), 2, &z), 0);
    ASSERT_EQ(mc_get_pos(rig.rec(), 2, &z), 0);
    // 4000 counts on Z reads as 0.1 inch.
    EXPECT_FLOAT_EQ(z, 0.1f);
    EXPECT_EQ(rig.log(), (std::vector<std::string>{"get_ipos 2", "get_ipos 2"}));
    EXPECT_EQ(rig.axis(2).counts, MC_COUNTS_UNKNOWN);
}

TEST(McUnits, GetPosOfAllAxesLeavesInactiveAxesWithoutValue)
{
    McRig rig(stage_axes());
    for (int i = 0; i < 6; ++i)
        rig.set_counts(i, 100 * (i + 1));
    rig.set_counts(6, 5); // an inactive axis: never converted
    rig.axis(0).counts = 40000;
    float out[8];
    // Axis 8 asks for all axes in one get_ipos 8 call, which refreshes cached counts too. X's
    // cached 40000 is replaced by 100, giving 0.0025 inch, and T at 400 counts wraps to 40
    // degrees.
    ASSERT_EQ(mc_get_pos(rig.rec(), 8, out), 0);
    EXPECT_EQ(rig.log(), (std::vector<std::string>{"get_ipos 8"}));
    EXPECT_FLOAT_EQ(out[0], 0.0025f); // refreshed from the controller
    EXPECT_FLOAT_EQ(out[3], 40.0f);
    EXPECT_EQ(out[6], FLT_MAX);
    EXPECT_EQ(out[7], FLT_MAX);

    // Everything cached now: no call.
    rig.clear_log();
    ASSERT_EQ(mc_get_pos(rig.rec(), 8, out), 0);
    EXPECT_TRUE(rig.log().empty());
}

TEST(McUnits, GetPosFailures)
{
    struct Case {
        const char* name;
        std::uint16_t axis;
        void (*setup)(McRig&);
        err_code_t err;
    };
    // Axis 9 is out of range and axis 6 is unconfigured. An unhomed axis and a driver error are
    // refused, and a controller still reporting MC_COUNTS_UNKNOWN gives ERR_MC_GET_POS.
    const Case cases[] = {
        {"axis 9", 9, [](McRig&) {}, ERR_MC_INVALID_AXIS},
        {"inactive", 6, [](McRig&) {}, ERR_MC_AXIS_INACTIVE},
        {"not homed", 0, [](McRig& r) { r.axis(0).home = 0; }, ERR_MC_NO_HOME},
        {"driver", 0, [](McRig& r) { r.fail("get_ipos", ERR_MC_RECV_TIMEOUT); }, ERR_MC_RECV_TIMEOUT},
        {"still unknown", 0, [](McRig& r) { r.set_counts(0, MC_COUNTS_UNKNOWN); }, ERR_MC_GET_POS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        McRig fresh(stage_axes());
        c.setup(fresh);
        pm_test::PrintCapture print;
        float v = 0;
        EXPECT_EQ(mc_get_pos(fresh.rec(), c.axis, &v), c.err);
        // For an index below 8 the output is set to FLT_MAX on failure; for axis 9 it is left at
        // 0.
        EXPECT_EQ(v, c.axis < 8 ? FLT_MAX : 0.0f);
        EXPECT_EQ(print.text(), std::string("mc_get_pos() failed: ") + err_name(c.err) + "\n");
    }
}

TEST(McUnits, NamedGettersCheckTheirAxis)
{
    using getter_t = err_code_t (*)(mc_info_t*, float*);
    struct Case {
        getter_t get;
        const char* name;
        const char* letter;
        std::uint16_t index;
    };
    // Each getter reads one fixed axis index and prints its own name and axis letter in its
    // messages.
    const Case cases[] = {{mc_get_x_pos, "x", "X", 0},
                          {mc_get_y_pos, "y", "Y", 1},
                          {mc_get_z_pos, "z", "Z", 2},
                          {mc_get_roll_pos, "roll", "Roll", 4},
                          {mc_get_pitch_pos, "pitch", "Pitch", 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string head = std::string("mc_get_") + c.name + "_pos";
        std::string failed = head + "() failed: ";
        {
            McRig rig(stage_axes());
            rig.set_counts(c.index, 360);
            float v = 0;
            ASSERT_EQ(c.get(rig.rec(), &v), 0);
            EXPECT_NE(v, FLT_MAX);
        }
        {
            McRig rig(stage_axes());
            rig.axis(c.index).home = 0;
            pm_test::PrintCapture print;
            float v = 0;
            EXPECT_EQ(c.get(rig.rec(), &v), ERR_MC_NO_HOME);
            EXPECT_EQ(v, FLT_MAX);
            EXPECT_EQ(print.text(), head + ": " + c.letter + " axis does not have a home position\n" +
                                        failed + "ERR_MC_NO_HOME\n");
        }
        {
            McRig rig(stage_axes());
            rig.axis(c.index).active = 0;
            pm_test::PrintCapture print;
            float v = 0;
            EXPECT_EQ(c.get(rig.rec(), &v), ERR_MC_AXIS_INACTIVE);
            EXPECT_EQ(print.text(),
                      head + ": " + c.letter + " axis is inactive\n" + failed + "ERR_MC_AXIS_INACTIVE\n");
        }
        {
            McRig rig(std::vector<pm_test::McAxisSpec>{{'A'}});
            pm_test::PrintCapture print;
            float v = 0;
            EXPECT_EQ(c.get(rig.rec(), &v), ERR_MC_INVALID_AXIS);
            // With a single 'A' axis, the X, Y and Z getters print their own "does not exist"
            // line, while roll and pitch print only the common failure line.
            bool own_message = c.index < 3;
            EXPECT_EQ(print.text(), (own_message ? head + ": " + c.letter + " axis does not exist\n" : "") +
                                        failed + "ERR_MC_INVALID_AXIS\n");
        }
    }
}

} // namespace
