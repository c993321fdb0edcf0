/*
 * Checks the capability predicates that read a sysinfo_t record. The board and type predicates are
 * checked over every board from -2 to 11 and every listed type against a table of OR-ed clauses.
 * Firmware, ring/spot, node, camera, scanner, light-level, scale and align-view predicates are
 * checked through small case tables. Each case starts from a zeroed record passed through
 * sb_init_sysinfo, so the reset defaults, such as the node flags, feed into the expected results.
 * The align-view test installs a query callback through sys_set_av_mode_query and clears it again
 * at its end.
 */
#include "config/sys_caps.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"

namespace {

using predicate_t = bool (*)(const sysinfo_t*);

// A clause list holding only this value matches every board or type. -100 lies outside both tested
// ranges, so it can never collide with a real value.
constexpr int any = -100;   // every value
// A list holding only this value matches any nonzero board. For example {{is_set}, {7, 13}} holds
// for board 1 with type 7, but not for board 0 with type 7.
constexpr int is_set = -99; // every board but None

// The boards and types for which a predicate holds (one or two clauses).
struct Clause {
    // A clause holds when the board is in boards and the type is in types.
    std::vector<int> boards;
    std::vector<int> types;
};

// name labels failures through SCOPED_TRACE. The predicate is expected to be true when any of its
// clauses holds.
struct Family {
    const char* name;
    predicate_t predicate;
    std::vector<Clause> clauses;
};

// The sentinels count only when they are the sole entry. Any other list is a plain membership
// test, so an empty list matches nothing.
bool matches(const std::vector<int>& set, int value)
{
    if (set.size() == 1 && set[0] == any)
        return true;
    if (set.size() == 1 && set[0] == is_set)
        return value != 0;
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Both ends are inclusive and listed exceptions are skipped. For example range(4, 35, {5, 9, 10,
// ...}) starts 4, 6, 7, 8, 11. With from greater than to the result is empty.
std::vector<int> range(int from, int to, std::vector<int> without = {})
{
    std::vector<int> values;
    for (int v = from; v <= to; ++v)
        if (std::find(without.begin(), without.end(), v) == without.end())
            values.push_back(v);
    return values;
}

// These type lists are shared by several families, so editing one changes every family that uses
// it.
const std::vector<int> can_klv_line = {23, 25, 26, 30, 32, 33};
const std::vector<int> can_th_line = {11, 13, 22, 28, 29, 31, 34, 35};

const std::vector<Family> families = {
    {"sys_has_llc_mode", sys_has_llc_mode, {{{3}, {any}}, {{8}, can_klv_line}}},
    {"sys_is_pardo_or_can_th", sys_is_pardo_or_can_th, {{{5}, {any}}, {{8}, can_th_line}}},
    {"sys_has_av", sys_has_av, {{{3}, {4, 8, 18, 19, 27}}, {{8}, can_klv_line}}},
    // Without firmware 13 a KLV board has no align view.
    {"sys_av_supported", sys_av_supported, {{{8}, can_klv_line}}},
    {"sys_type_in_group1", sys_type_in_group1, {{{any}, {3, 6, 7, 12, 13, 20, 22, 28, 29, 31, 34, 35}}}},
    {"sys_has_pifoc", sys_has_pifoc, {{{is_set}, {5, 7, 11, 13, 16, 20, 22, 28, 31, 34}}}},
    {"sys_has_pzt", sys_has_pzt, {{{is_set}, {4, 6, 7, 8, 12, 13, 14, 17, 18, 21, 23, 25, 26, 29, 35}}}},
    {"sys_is_yqkl_type", sys_is_yqkl_type, {{{is_set}, {7, 13}}}},
    {"sys_is_can_klv_group", sys_is_can_klv_group, {{{8}, {23, 30, 32, 33}}}},
    {"sys_is_klv_board_or_can_group", sys_is_klv_board_or_can_group, {{{3}, {any}}, {{8}, {23, 30, 32, 33}}}},
    {"sys_has_sleep_mode", sys_has_sleep_mode, {{{8}, {23, 25, 30, 32}}}},
    {"sys_is_klv_family", sys_is_klv_family, {{{any}, {4, 8, 18, 19, 23, 25, 26, 27, 30, 32, 33}}}},
    {"sys_has_can_ndw", sys_has_can_ndw, {{{8}, can_klv_line}}},
    {"sys_has_can_ramp_node", sys_has_can_ramp_node, {{{8}, {11, 13, 22, 28, 31, 34}}}},
    {"sys_has_can_pztramp_node", sys_has_can_pztramp_node, {{{8}, {23, 25, 26, 29, 35}}}},
    {"sys_is_wl_tuned", sys_is_wl_tuned, {{{any}, {19, 27, 30, 32, 33}}}},
    {"sys_type_in_group2",
     sys_type_in_group2,
     {{{any}, range(4, 35, {5, 9, 10, 11, 16, 20, 22, 24, 28, 31, 34})}}},
    {"sys_type_in_group3", sys_type_in_group3, {{{any}, {5, 7, 11, 13, 22, 28, 31, 34}}}},
    {"sys_type_in_group4",
     sys_type_in_group4,
     {{{any}, {5, 6, 7, 10, 11, 12, 13, 14, 15, 17, 20, 21, 22, 28, 29, 31, 34, 35}}}},
    {"sys_is_can", sys_is_can, {{{8}, {any}}}},
    {"sys_wm_is_tuned", sys_wm_is_tuned, {{{is_set}, {19, 27, 30, 32, 33}}}},
    {"sys_has_wm", sys_has_wm, {{{is_set}, {19, 30}}}},
    // The flags below are those of a reset record: every node expected.
    {"sys_has_can_wand", sys_has_can_wand, {{{8}, can_klv_line}}},
    {"sys_has_can_agc", sys_has_can_agc, {{{8}, can_klv_line}}},
    {"sys_can_ndw_enabled", sys_can_ndw_enabled, {{{8}, {any}}}},
    {"sys_has_can_brmtr", sys_has_can_brmtr, {{{8}, {11, 13, 22, 28, 29, 31, 34, 35}}}},
};

// Boards and types past both ends of their tables, negative ones included.
const std::vector<int> boards = range(-2, 11);
// 1000 and INT_MIN probe values far outside any table. INT_MIN is spelled -2147483647 - 1 because
// the literal 2147483648 does not fit in int.
const std::vector<int> types = [] {
    std::vector<int> t = range(-2, 38);
    t.push_back(1000);
    t.push_back(-2147483647 - 1);
    return t;
}();

// The record is value-initialised first, so any field the reset leaves alone starts at zero and
// not at stack garbage.
sysinfo_t reset_record()
{
    sysinfo_t si{};
    sb_init_sysinfo(&si);
    return si;
}

TEST(SysCaps, BoardAndTypePredicatesOverEveryValue)
{
    for (const Family& f : families) {
        SCOPED_TRACE(f.name);
        // The nullptr case is checked once per family, before any record is built.
        EXPECT_FALSE(f.predicate(nullptr));
        // One record serves all 14 × 43 = 602 pairs, since only the two fields set below change
        // between them.
        sysinfo_t si = reset_record();
        for (int board : boards) {
            for (int type : types) {
                si.instrBdType = board;
                si.systemType = type;
                bool expected = false;
                // The clauses are OR-ed. For sys_has_llc_mode, board 3 with type 1000 matches the
                // first clause. Board 8 with type 23 matches the second. Board 8 with type 22
                // matches neither.
                for (const Clause& c : f.clauses)
                    expected = expected || (matches(c.boards, board) && matches(c.types, type));
                // ASSERT ends the whole test at the first mismatch, so one wrong predicate reports
                // a single pair instead of hundreds.
                ASSERT_EQ(f.predicate(&si), expected) << "board " << board << " type " << type;
            }
        }
    }
}

TEST(SysCaps, FirmwareRingSpotAndNodePresence)
{
    struct Case {
        const char* what;
        predicate_t predicate;
        int board, type, firmware, ring_spot, rs_node;
        bool expected;
    };
    // A zeroed record has firmware 0, so the firmware column is what separates these cases. With
    // board 3 and type 4, firmware 12 gives false and 13 gives true. With type 23 it stays false
    // even at firmware 13.
    const Case cases[] = {
        {"av KLV firmware 12", sys_av_supported, 3, 4, 12, 0, 0, false},
        {"av KLV firmware 13", sys_av_supported, 3, 4, 13, 0, 0, true},
        {"av KLV type 18 firmware 255", sys_av_supported, 3, 18, 255, 0, 0, true},
        {"av KLV type 23 firmware 13", sys_av_supported, 3, 23, 13, 0, 0, false},
        {"rs KLV without ring/spot", sys_has_rs, 3, 4, 13, 0, 0, false},
        {"rs KLV type 4", sys_has_rs, 3, 4, 0, 1, 0, true},
        {"rs KLV type 18", sys_has_rs, 3, 18, 0, 1, 0, false},
        {"rs CAN type 32", sys_has_rs, 8, 32, 0, 1, 0, true},
        {"rs CAN type 33", sys_has_rs, 8, 33, 0, 1, 0, false},
        {"rs board None type 4", sys_has_rs, 0, 4, 0, 1, 0, false},
        {"motorized KLV firmware 12", sys_rs_motorized, 3, 27, 12, 1, 1, false},
        {"motorized KLV firmware 13", sys_rs_motorized, 3, 27, 13, 1, 0, true},
        {"motorized KLV without ring/spot", sys_rs_motorized, 3, 27, 13, 0, 1, false},
        {"motorized CAN node absent", sys_rs_motorized, 8, 23, 13, 1, 0, false},
        {"motorized CAN node present", sys_rs_motorized, 8, 23, 0, 1, 1, true},
        {"motorized CAN node byte 2", sys_rs_motorized, 8, 30, 0, 1, 2, false},
        {"motorized CAN type 25", sys_rs_motorized, 8, 25, 0, 1, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh reset per case keeps one case's ring/spot or node byte from leaking into the
        // next.
        sysinfo_t si = reset_record();
        si.instrBdType = c.board;
        si.systemType = c.type;
        // The firmware, ring/spot and node fields are single bytes, and every value in the table
        // fits in 0..255.
        si.instrSwVersion = static_cast<std::uint8_t>(c.firmware);
        si.ringSpot = static_cast<std::uint8_t>(c.ring_spot);
        si.nodePresent[SYS_NODE_RS_DD] = static_cast<std::uint8_t>(c.rs_node);
        EXPECT_EQ(c.predicate(&si), c.expected);
    }
    // Both predicates must return false on nullptr.
    for (predicate_t p : {sys_has_rs, sys_rs_motorized})
        EXPECT_FALSE(p(nullptr));
}

TEST(SysCaps, CameraGroups)
{
    // A camera is expected in group 2 exactly when it appears in this list.
    const std::vector<int> group2 = {15, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 30, 31};
    sysinfo_t si = reset_record();
    for (int camera : range(-2, 34)) {
        SCOPED_TRACE(camera);
        si.cameraType = camera;
        // Only cameras 6, 8 and 13 are expected in group 1.
        bool in_group1 = camera == 6 || camera == 8 || camera == 13;
        // The board and type must be reset on every pass, because the end of the previous pass
        // left board 8 with type 13.
        si.instrBdType = 0;
        si.systemType = 0;
        EXPECT_EQ(sys_camera_in_group1(&si), in_group1);
        EXPECT_EQ(sys_camera_in_group2(&si), matches(group2, camera));
        // On a CAN board only the TH line and its relatives count.
        si.instrBdType = 8;
        // With board 8 and type 23, no camera counts for group 1. Switching to type 13 restores
        // the board-0 answer.
        si.systemType = 23;
        EXPECT_FALSE(sys_camera_in_group1(&si));
        si.systemType = 13;
        EXPECT_EQ(sys_camera_in_group1(&si), in_group1);
    }
    EXPECT_FALSE(sys_camera_in_group1(nullptr));
    EXPECT_FALSE(sys_camera_in_group2(nullptr));
}

TEST(SysCaps, ScannerKindAndNodeFlags)
{
    sysinfo_t si = reset_record();
    si.instrBdType = 8;
    si.systemType = 22;
    // Without a pifocInfo sub-record, no scanner is reported even on board 8.
    EXPECT_FALSE(sys_has_pi_scanner(&si));
    pifoc_info_t pifoc{};
    si.pifocInfo = &pifoc;
    struct Kind {
        int board, pifoc_type;
        bool pi751, pi2;
    };
    // On board 8, pifocType 1 gives the 751 scanner and 2 gives the second kind, while 0 and 3
    // give neither. On board 3 neither is reported. The general predicate is expected to be the OR
    // of the two.
    for (const Kind& k : {Kind{8, 0, false, false}, Kind{8, 1, true, false}, Kind{8, 2, false, true},
                          Kind{8, 3, false, false}, Kind{3, 1, false, false}, Kind{3, 2, false, false}}) {
        SCOPED_TRACE(std::to_string(k.board) + "/" + std::to_string(k.pifoc_type));
        si.instrBdType = k.board;
        pifoc.pifocType = k.pifoc_type;
        EXPECT_EQ(sys_has_pi751_scanner(&si), k.pi751);
        EXPECT_EQ(sys_has_pi_scanner2(&si), k.pi2);
        EXPECT_EQ(sys_has_pi_scanner(&si), k.pi751 || k.pi2);
    }
    for (predicate_t p : {sys_has_pi751_scanner, sys_has_pi_scanner2, sys_has_pi_scanner})
        EXPECT_FALSE(p(nullptr));

    // The node flags that a calibration file clears.
    si = reset_record();
    si.instrBdType = 8;
    si.systemType = 23;
    // Type 23 on board 8 has the wand in the families table. Clearing this reset flag alone turns
    // it off.
    si.expectWand = 0;
    EXPECT_FALSE(sys_has_can_wand(&si));
    si.expectFocusNdw = 0;
    EXPECT_FALSE(sys_can_ndw_enabled(&si));
    // With both the wand and the ND-wheel flags cleared, agc reads false.
    EXPECT_FALSE(sys_has_can_agc(&si));
    si.expectFocusNdw = 2; // enabled means exactly 1
    EXPECT_FALSE(sys_can_ndw_enabled(&si));
    EXPECT_FALSE(sys_has_can_agc(&si));
    // Types 11 and 13 keep the brush motor without this flag, while the other types in its family
    // lose it.
    si.expectDualBrushMotor = 0;
    for (int type : {11, 13}) {
        si.systemType = type;
        EXPECT_TRUE(sys_has_can_brmtr(&si)) << type;
    }
    for (int type : {22, 28, 29, 31, 34, 35}) {
        si.systemType = type;
        EXPECT_FALSE(sys_has_can_brmtr(&si)) << type;
    }
}

TEST(SysCaps, LightLevelControlAndLedBit)
{
    struct Case {
        const char* what;
        int board, type, light, ndw;
        bool expected;
    };
    // Board 8 depends on light type 5 or on the ND-wheel flag with a type from can_klv_line.
    // Boards 1, 3, 5 and 6 hold with everything at zero. Board 9 holds except for type 24.
    const Case cases[] = {
        {"CAN LED", 8, 0, 5, 0, true},
        {"CAN KLV line with ND wheel", 8, 26, 1, 1, true},
        {"CAN KLV line, ND wheel ignored", 8, 26, 1, 0, false},
        {"CAN TH line", 8, 22, 1, 1, false},
        {"YQKL", 1, 0, 0, 0, true},
        {"KLV", 3, 0, 0, 0, true},
        {"Pardo", 5, 0, 0, 0, true},
        {"KEZ", 6, 0, 0, 0, true},
        {"NOTNEEDED type 24", 9, 24, 1, 1, false},
        {"NOTNEEDED type 25", 9, 25, 1, 1, true},
        {"NOTNEEDED type -1", 9, -1, 1, 1, true},
        {"None", 0, 4, 5, 1, false},
        {"JD", 2, 4, 5, 1, false},
        {"WGA", 7, 16, 5, 1, false},
        {"board 10", 10, 4, 5, 1, false},
        {"board -1", -1, 4, 5, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sysinfo_t si = reset_record();
        si.instrBdType = c.board;
        si.systemType = c.type;
        si.lightType = c.light;
        // expectFocusNdw is a byte, so both 0 and 1 pass through the cast unchanged.
        si.expectFocusNdw = static_cast<std::uint8_t>(c.ndw);
        EXPECT_EQ(sys_has_llc(&si), c.expected);
    }
    EXPECT_FALSE(sys_has_llc(nullptr));

    struct Led {
        int light, config;
        bool expected;
    };
    // Bit 2 has value 4. With light 5, config 5 (101b) and 4 give true, while 3 (011b) and 0xFB
    // (bit 2 clear) give false. Any other light gives false.
    for (const Led& c : {Led{5, 5, true}, Led{5, 4, true}, Led{5, 3, false}, Led{5, 0xFB, false},
                         Led{1, 5, false}, Led{0, 0xFF, false}}) {
        SCOPED_TRACE(std::to_string(c.light) + "/" + std::to_string(c.config));
        sysinfo_t si = reset_record();
        si.lightType = c.light;
        si.llc[0].config = static_cast<std::uint8_t>(c.config);
        // llc[1] has every bit set, so the false cases would fail if the predicate read the second
        // channel.
        si.llc[1].config = 0xFF;
        EXPECT_EQ(sys_led_config_bit2(&si), c.expected);
    }
    EXPECT_FALSE(sys_led_config_bit2(nullptr));
}

TEST(SysCaps, ScalePair)
{
    sysinfo_t si = reset_record();
    for (int type : types) {
        SCOPED_TRACE(type);
        si.systemType = type;
        // Only these six types take the 0.5 / 0.01 pair. Every other type, and nullptr, takes 1.0
        // / 0.2.
        bool th = type == 22 || type == 28 || type == 29 || type == 31 || type == 34 || type == 35;
        EXPECT_EQ(sys_get_scale_pair(&si, true), th ? 0.5f : 1.0f);
        EXPECT_EQ(sys_get_scale_pair(&si, false), th ? 0.01f : 0.2f);
    }
    EXPECT_EQ(sys_get_scale_pair(nullptr, true), 1.0f);
    EXPECT_EQ(sys_get_scale_pair(nullptr, false), 0.2f);
}

// A stand-in for the instrument's align-view query.
struct AvQuery {
    // Static inline members let a capture-free function pointer reach the test's settings and call
    // count.
    static inline int calls = 0;
    static inline std::uint8_t mode = 0;
    static inline err_code_t error = 0;
    // Each call counts itself, writes the configured error and returns the configured mode byte.
    static std::uint8_t answer(sysinfo_t*, err_code_t* err)
    {
        ++calls;
        *err = error;
        return mode;
    }
};

TEST(SysCaps, AlignViewAsksTheInstrumentOnlyWhereThereIsOne)
{
    struct Case {
        const char* what;
        int board, type;
        std::uint8_t mode;
        err_code_t error;
        bool on;
        int calls;
        err_code_t err_out;
    };
    // Only mode 1 without an error reports align view on. A failed query returns false and passes
    // its error through. Where there is no align view, or the board is 0, the query is never made
    // and err is still set to 0.
    const Case cases[] = {
        {"KLV in align view", 3, 4, 1, 0, true, 1, 0},
        {"CAN in align view", 8, 23, 1, 0, true, 1, 0},
        {"not in align view", 3, 4, 0, 0, false, 1, 0},
        {"unknown mode", 8, 30, 255, 0, false, 1, 0},
        {"query failed", 3, 4, 1, ERR_KX_COMM, false, 1, ERR_KX_COMM},
        {"no align view", 3, 22, 1, 0, false, 0, 0},
        {"board None", 0, 4, 1, ERR_KX_COMM, false, 0, 0},
    };
    sys_set_av_mode_query(AvQuery::answer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sysinfo_t si = reset_record();
        si.instrBdType = c.board;
        si.systemType = c.type;
        AvQuery::calls = 0;
        AvQuery::mode = c.mode;
        AvQuery::error = c.error;
        // 12345 is not any expected result, so the checks show that inst_av_is_on always writes
        // err, even when it makes no query.
        err_code_t err = 12345;
        EXPECT_EQ(inst_av_is_on(&si, &err), c.on);
        EXPECT_EQ(AvQuery::calls, c.calls);
        EXPECT_EQ(err, c.err_out);
    }
    err_code_t err = 12345;
    EXPECT_FALSE(inst_av_is_on(nullptr, &err));
    EXPECT_EQ(err, 0);

    // Without an instrument layer nothing is in align view.
    sys_set_av_mode_query(nullptr);
    sysinfo_t si = reset_record();
    si.instrBdType = 3;
    si.systemType = 4;
    AvQuery::calls = 0;
    EXPECT_FALSE(inst_av_is_on(&si, &err));
    EXPECT_EQ(AvQuery::calls, 0);
    EXPECT_EQ(err, 0);
}

} // namespace
