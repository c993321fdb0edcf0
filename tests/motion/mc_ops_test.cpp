/*
 * Checks the global driver table mc_ops: what its defaults answer, how mc_select_driver picks a
 * driver kind from the device text, and how mc_reset_driver puts the defaults back. Tests that
 * select a driver first install the scripted simulator with sim_mc_install, then reset after each
 * case, so every case starts from the default table. The selected driver's answers to the
 * readiness and feature questions depend on the firmware version in the record. The z-stage class
 * predicates are checked at the edges of their serial number ranges.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "config/sysinfo.h"
#include "motion/mc_ops.h"
#include "sim/motion_script.h"
#include "tests/support/support.h"

namespace {

// A zeroed record with handle -1, which the tests treat as no controller open: a reset does not
// close it, and another kind may take the table from it.
mc_info_t closed_record()
{
    mc_info_t m{};
    m.handle = -1;
    return m;
}

TEST(McOps, DefaultsAnswerNotAvailableExceptThreeSlots)
{
    mc_info_t m = closed_record();
    std::uint16_t status = 0;
    bool flag = false;
    EXPECT_EQ(mc_ops.mc_get_status(&m, 0, &status), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(mc_ops.mc_move(&m, 0, 1.0f), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(mc_ops.mc_is_stage_clamped(&m, 0, &flag), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(mc_ops.mc_open_comm(nullptr, "COM1", false, false), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(mc_ops.mc_flush_comm(3), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(mc_ops.reserved(), ERR_MC_NOT_AVAIL);
    // These three slots answer without a driver: flushing events succeeds, the kind is none and
    // the axis limit is 8. Every other slot gives ERR_MC_NOT_AVAIL.
    EXPECT_EQ(mc_ops.mc_flush_events(&m), 0);
    EXPECT_EQ(mc_ops.mc_get_kind(), MC_KIND_NONE);
    EXPECT_EQ(mc_ops.mc_get_max_axes(), 8);
}

TEST(McOps, SelectionByDeviceTextAndResetBack)
{
    sim_mc_install();
    // Matching ignores case ("veridanex") but not extra characters, so "VeridaneX2" falls to SARNO
    // along with "COM3" and the empty text. Both "pmac0" and "PMAC" pick PMAC.
    struct Case {
        const char* device;
        int kind;
    } cases[] = {{"VeridaneX", MC_KIND_VDX}, {"veridanex", MC_KIND_VDX}, {"VeridaneX2", MC_KIND_SARNO},
                 {"pmac0", MC_KIND_PMAC},    {"PMAC", MC_KIND_PMAC},      {"COM3", MC_KIND_SARNO},
                 {"", MC_KIND_SARNO}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        mc_info_t m = closed_record();
        ASSERT_EQ(mc_select_driver(nullptr, &m, c.device), 0);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(mc_ops.mc_get_kind(), c.kind);
        // The reserved slot stays the default one, whatever driver is selected.
        EXPECT_EQ(mc_ops.reserved, mc_default_ops().reserved);
        mc_reset_driver(nullptr, &m);
        EXPECT_EQ(m.kind, MC_KIND_NONE);
        // The reset must restore every slot of the table byte for byte, not only the kind.
        EXPECT_EQ(std::memcmp(&mc_ops, &mc_default_ops(), sizeof mc_ops), 0);
    }
    mc_info_t m = closed_record();
    m.kind = MC_KIND_PMAC;
    // A null device text fails and leaves the record's kind as it was. The table keeps the
    // defaults from the last reset.
    EXPECT_EQ(mc_select_driver(nullptr, &m, nullptr), ERR_MC_NOT_AVAIL);
    EXPECT_EQ(m.kind, MC_KIND_PMAC);
    EXPECT_EQ(mc_ops.mc_get_kind(), MC_KIND_NONE);
}

TEST(McOps, ResetClosesAnOpenController)
{
    sim_mc_install();
    mc_info_t m = closed_record();
    ASSERT_EQ(mc_select_driver(nullptr, &m, "COM1"), 0);
    // A handle other than -1 marks the controller open, so the reset below must close it; slot 51
    // counts those calls.
    m.handle = 5;
    mc_reset_driver(nullptr, &m);
    EXPECT_EQ(sim_mc_count(51), 1);
    EXPECT_EQ(m.handle, -1);
    // Closed already: nothing more to close.
    mc_reset_driver(nullptr, &m);
    // The second reset finds handle -1 and adds no slot 51 call.
    EXPECT_EQ(sim_mc_count(51), 1);
}

TEST(McOps, AnOpenControllerOfAnotherKindKeepsTheTable)
{
    sim_mc_install();
    mc_info_t first = closed_record(), second = closed_record();
    ASSERT_EQ(mc_select_driver(nullptr, &first, "COM1"), 0);
    first.handle = 4;
    pm_test::PrintCapture print;
    // While first holds an open SARNO controller, a PMAC selection is refused and the message
    // names mc_select_driver. Neither the table nor second's kind changes.
    EXPECT_EQ(mc_select_driver(nullptr, &second, "PMAC1"), ERR_MC_WRONG_MC);
    EXPECT_NE(print.text().find("mc_select_driver"), std::string::npos);
    EXPECT_EQ(mc_ops.mc_get_kind(), MC_KIND_SARNO);
    EXPECT_EQ(second.kind, MC_KIND_NONE);
    // The same kind may share it.
    EXPECT_EQ(mc_select_driver(nullptr, &second, "COM2"), 0);
    // Once the first is closed another kind is free to take it.
    mc_reset_driver(nullptr, &first);
    EXPECT_EQ(mc_select_driver(nullptr, &second, "PMAC1"), 0);
}

TEST(McOps, ReadyTestFollowsStateWhenTheFirmwareHonoursIt)
{
    sim_mc_install();
    // The cases trace the firmware gates. SARNO 2.2 ignores the reset state, while 2.3 reports
    // ERR_MC_NEEDS_RESET. PMAC 1.7 ignores an emergency stop that 1.8 reports as
    // ERR_MC_KILL_SWITCH. VeridaneX honours the state even at 0.0. An unknown state such as 7 maps
    // to ERR_MC_MISC.
    struct Case {
        const char* device;
        std::uint16_t major, minor;
        std::int32_t state;
        err_code_t ready;
    } cases[] = {
        {"COM1", 2, 2, MC_STATE_RESET, 0},
        {"COM1", 2, 3, MC_STATE_RESET, ERR_MC_NEEDS_RESET},
        {"COM1", 3, 0, MC_STATE_ESTOP, ERR_MC_KILL_SWITCH},
        {"COM1", 3, 0, 7, ERR_MC_MISC},
        {"COM1", 3, 0, MC_STATE_OK, 0},
        {"PMAC", 1, 7, MC_STATE_ESTOP, 0},
        {"PMAC", 1, 8, MC_STATE_ESTOP, ERR_MC_KILL_SWITCH},
        {"VeridaneX", 0, 0, MC_STATE_RESET, ERR_MC_NEEDS_RESET},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.major) + "." + std::to_string(c.minor));
        mc_info_t m = closed_record();
        ASSERT_EQ(mc_select_driver(nullptr, &m, c.device), 0);
        m.fw_major = c.major;
        m.fw_minor = c.minor;
        m.state = c.state;
        EXPECT_EQ(mc_check_ready(&m), c.ready);
        mc_reset_driver(nullptr, &m);
    }
    // Without a record there is no driver to ask.
    EXPECT_EQ(mc_check_ready(nullptr), ERR_MC_NOT_AVAIL);
}

TEST(McOps, FeaturesByKindAndFirmware)
{
    sim_mc_install();
    // Each kind has its own firmware threshold per feature. On SARNO, feature 1 needs 0.4 and
    // feature 3 needs 2.1, while features 4, 7 and -1 fail even at 9.9. On PMAC, feature 4 needs
    // 0.6 and feature 5 needs 2.0. VeridaneX answers true for features 4 and 9 at 0.0.
    struct Case {
        const char* device;
        int feature;
        std::uint16_t major, minor;
        bool supported;
    } cases[] = {
        {"COM1", 0, 0, 3, false}, {"COM1", 1, 0, 4, true},  {"COM1", 3, 2, 0, false}, {"COM1", 3, 2, 1, true},
        {"COM1", 4, 9, 9, false}, {"COM1", 6, 2, 3, true},  {"COM1", 7, 9, 9, false}, {"COM1", -1, 9, 9, false},
        {"COM1", 5, 1, 9, false}, {"PMAC", 0, 0, 5, true},  {"PMAC", 4, 0, 5, false}, {"PMAC", 4, 0, 6, true},
        {"PMAC", 5, 1, 7, false}, {"PMAC", 5, 2, 0, true},  {"PMAC", 9, 9, 9, false},
        {"VeridaneX", 9, 0, 0, true}, {"VeridaneX", 4, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " feature " + std::to_string(c.feature));
        mc_info_t m = closed_record();
        ASSERT_EQ(mc_select_driver(nullptr, &m, c.device), 0);
        m.fw_major = c.major;
        m.fw_minor = c.minor;
        EXPECT_EQ(mc_feature_supported(c.feature, &m, 0), c.supported);
        mc_reset_driver(nullptr, &m);
    }
    mc_info_t m = closed_record();
    m.fw_major = 99;
    EXPECT_FALSE(mc_feature_supported(0, &m, 0)); // no driver
    ASSERT_EQ(mc_select_driver(nullptr, &m, "COM1"), 0);
    // With SARNO, feature 2 follows the serial in the third argument even at firmware 99. 51234
    // and 685000 lie in ranges that ZStageClassEdges puts in classes a and f; 60000 fails.
    EXPECT_TRUE(mc_feature_supported(2, &m, 51234));
    EXPECT_TRUE(mc_feature_supported(2, &m, 685000));
    EXPECT_FALSE(mc_feature_supported(2, &m, 60000));
}

TEST(McOps, ZStageClassEdges)
{
    // Each case puts a serial just inside or outside a class bound. Class a holds 50000-52999 and
    // 501000-529999, and f ends before 690000. class_any accepts 71999 and 59500 but rejects
    // 680000 and 65000, so it leaves out serials that classes f and e accept.
    struct Case {
        unsigned serial;
        bool (*test)(unsigned);
        bool in;
    } cases[] = {
        {49999, mc_zstage_class_a, false}, {50000, mc_zstage_class_a, true},   {52999, mc_zstage_class_a, true},
        {53000, mc_zstage_class_a, false}, {500999, mc_zstage_class_a, false}, {501000, mc_zstage_class_a, true},
        {529999, mc_zstage_class_a, true}, {530000, mc_zstage_class_a, false}, {59000, mc_zstage_class_b, true},
        {599999, mc_zstage_class_b, true}, {590999, mc_zstage_class_b, false}, {73999, mc_zstage_class_c, true},
        {731000, mc_zstage_class_c, true}, {71000, mc_zstage_class_d, true},   {72000, mc_zstage_class_d, false},
        {65000, mc_zstage_class_e, true},  {659999, mc_zstage_class_e, true},  {680000, mc_zstage_class_f, true},
        {689999, mc_zstage_class_f, true}, {690000, mc_zstage_class_f, false}, {71999, mc_zstage_class_any, true},
        {59500, mc_zstage_class_any, true}, {680000, mc_zstage_class_any, false},
        {65000, mc_zstage_class_any, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.test(c.serial), c.in) << c.serial;
}

} // namespace
