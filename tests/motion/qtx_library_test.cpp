// Binding the motion wrapper library: the stand-in with chosen entries
// hidden stands for every library the binding must accept or refuse.
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion/qtx_library.h"
#include "sim/vdx_client.h"
#include "tests/support/support.h"

namespace {

// The entries, in the order of the look-ups, that pick chooses by group
// and by whether mc_qtx_entry_points has them bound.
template <class Pick> std::vector<std::string> entries_where(Pick pick)
{
    // Collects the suffixed names that pick accepts, in list order.
    std::vector<std::string> out;
// Expanded once per entry of MC_QTX_ENTRY_LIST: bound means the same-named member of
// mc_qtx_entry_points is non-null, and the name gets the library's "_QTX" suffix, e.g. Move
// becomes "Move_QTX".
#define QTX_PICK(name, group, result, parameters)                                                            \
    if (pick(group, mc_qtx_entry_points.name != nullptr))                                                    \
        out.push_back(#name "_QTX");
    MC_QTX_ENTRY_LIST(QTX_PICK)
#undef QTX_PICK
    return out;
}

// Every entry of one group, bound or not, so the counts below fix the group sizes.
std::vector<std::string> names_of(mc_qtx_group_t wanted)
{
    return entries_where([&](mc_qtx_group_t group, bool) { return group == wanted; });
}

// A set, so comparisons ignore the look-up order.
std::set<std::string> unbound()
{
    std::vector<std::string> names = entries_where([](mc_qtx_group_t, bool bound) { return !bound; });
    return {names.begin(), names.end()};
}

// When unbound() equals this, no entry is bound at all.
std::set<std::string> every_entry()
{
    std::vector<std::string> names = entries_where([](mc_qtx_group_t, bool) { return true; });
    return {names.begin(), names.end()};
}

// The two entries a complete library leaves unbound while GetPosition_QTX is bound.
const std::set<std::string> split_form = {"GetActualPosition_QTX", "GetCommandedPosition_QTX"};

class QtxBinding : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(vdx.failure(), ""); }
    // Clears the binding so that no test starts with entry points from the one before.
    void TearDown() override { mc_qtx_clear_entry_points(); }

    // The library is refused and nothing of it stays.
    void expect_refused(err_code_t result)
    {
        // Refusal returns ERR_VDX_FUNCTION_MAP whichever entry was missing.
        EXPECT_EQ(result, ERR_VDX_FUNCTION_MAP);
        // Entries that were found are unbound too, not only the missing one.
        EXPECT_EQ(unbound(), every_entry());
        // The entry table as a whole also reports unbound.
        EXPECT_FALSE(u_entry_is_bound(&mc_qtx_entry_table()));
    }

    sim_vdx_client vdx;
    pm_test::PrintCapture print;
};

TEST_F(QtxBinding, ACompleteLibraryBindsEveryEntryIntoTheInstanceUnderTest)
{
    // Binding a complete library prints nothing.
    ASSERT_EQ(mc_qtx_load_library(), 0);
    EXPECT_EQ(print.text(), "");
    EXPECT_EQ(unbound(), split_form);
    // 37 required and 13 DMI entries; a change to the entry list shows here.
    EXPECT_EQ(names_of(MC_QTX_REQUIRED).size(), 37u);
    EXPECT_EQ(names_of(MC_QTX_DMI).size(), 13u);

    EXPECT_EQ(mc_qtx_entry_points.InitQuorantix(), 0);
    // A second load binds again and keeps the library's state.
    ASSERT_EQ(mc_qtx_load_library(), 0);
    std::int64_t handle = 0;
    const std::uint8_t mac[6] = {0, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_EQ(mc_qtx_entry_points.OpenComm("stage.cfg", mac, &handle, 1, 1), 0);
    EXPECT_EQ(handle, 1);
    // Only one InitQuorantix_QTX is logged, so the second load did not call it again; the MAC is
    // logged as colon-separated hex.
    EXPECT_EQ(vdx.log(), (std::vector<std::string>{"InitQuorantix_QTX() = 0",
                                                   "OpenComm_QTX(stage.cfg,00:11:22:33:44:55,1,1) = 0"}));

    // Clearing drops every entry, including those just used.
    mc_qtx_clear_entry_points();
    EXPECT_EQ(unbound(), every_entry());
    EXPECT_FALSE(u_entry_is_bound(&mc_qtx_entry_table()));
}

TEST_F(QtxBinding, EachMissingRequiredEntryRefusesTheLibrary)
{
    // Hides each required entry alone and restores it before the next.
    for (const std::string& name : names_of(MC_QTX_REQUIRED)) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(vdx.hide_entry(name.c_str()));
        expect_refused(mc_qtx_load_library());
        // Any integer error code is accepted; the name and the library file must match exactly.
        EXPECT_TRUE(std::regex_match(
            print.text(), std::regex("Error: -?[0-9]+ in loading " + name + " from Quorantix\\.dll\\.\n")))
            << print.text();
        ASSERT_TRUE(vdx.hide_entry(name.c_str(), false));
        // Cleared so that the next regex_match sees only that round's output.
        print.clear();
    }

    // Every missing entry is named, in the order of the look-ups, and the
    // library is refused once.
    ASSERT_TRUE(vdx.hide_entry("StopAxis_QTX"));
    // StopAxis_QTX was hidden first, yet the expected text names CloseComm_QTX first: the messages
    // follow the look-ups.
    ASSERT_TRUE(vdx.hide_entry("CloseComm_QTX"));
    expect_refused(mc_qtx_load_library());
    EXPECT_TRUE(std::regex_match(
        print.text(), std::regex("Error: -?[0-9]+ in loading CloseComm_QTX from Quorantix\\.dll\\.\n"
                                 "Error: -?[0-9]+ in loading StopAxis_QTX from Quorantix\\.dll\\.\n")))
        << print.text();

    // A bound library that loses an entry is refused at its next load.
    ASSERT_TRUE(vdx.hide_entry("StopAxis_QTX", false));
    ASSERT_TRUE(vdx.hide_entry("CloseComm_QTX", false));
    // With both entries restored the library binds again.
    ASSERT_EQ(mc_qtx_load_library(), 0);
    ASSERT_TRUE(vdx.hide_entry("Move_QTX"));
    // The earlier binding is dropped whole, not kept for the entries still present.
    expect_refused(mc_qtx_load_library());
}

TEST_F(QtxBinding, EitherPositionFormBindsAndNothingElse)
{
    const std::string message = "Error: missing GetPosition_QTX or (GetActualPosition_QTX and "
                                "GetCommandedPosition_QTX) functions from Quorantix.dll.\n";
    struct Case {
        std::set<std::string> hidden;
        bool binds;
    };
    // Only a full split form or GetPosition_QTX alone binds; with both forms shown, both whole
    // forms, half the split form or neither are refused.
    const Case cases[] = {
        {{"GetActualPosition_QTX", "GetCommandedPosition_QTX"}, true},
        {{"GetPosition_QTX"}, true},
        {{}, false},
        {{"GetCommandedPosition_QTX"}, false},
        {{"GetActualPosition_QTX"}, false},
        {{"GetPosition_QTX", "GetActualPosition_QTX"}, false},
        {{"GetPosition_QTX", "GetActualPosition_QTX", "GetCommandedPosition_QTX"}, false},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& h : c.hidden)
            trace += h + " ";
        SCOPED_TRACE("hidden: " + trace);
        // Shows both forms again each round, undoing the last case's hidden entries.
        ASSERT_TRUE(vdx.show_position_form(SIM_VDX_BOTH_POSITIONS));
        for (const std::string& h : c.hidden)
            ASSERT_TRUE(vdx.hide_entry(h.c_str()));
        err_code_t result = mc_qtx_load_library();
        if (c.binds) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(print.text(), "");
            // Exactly the hidden form stays unbound, so the other form is bound whole.
            EXPECT_EQ(unbound(), c.hidden);
        } else {
            expect_refused(result);
            EXPECT_EQ(print.text(), message);
        }
        print.clear();
    }
}

TEST_F(QtxBinding, AnOptionalGroupIsBoundWholeOrNotAtAll)
{
    const std::string can = "Warning: Motion DLL does not support CAN event notification pass-through.\n"
                            "         Veridane may not behave as expected if CAN events are used.\n";
    const std::string dmi =
        "Info: Motion DLL does not support axis with external closed loop or DMI position instrument\n";
    const std::string align =
        "Info: Motion DLL does not support setting the align/view indicator on the pendent\n";
    const std::string config =
        "Info: Motion DLL does not support getting the effective motion configuration file\n";
    struct Case {
        std::vector<std::string> hidden;
        std::vector<mc_qtx_group_t> dropped;
        std::string printed;
    };
    // Hiding any one entry of an optional group drops the whole group with one message; the last
    // case shows messages for several groups come in a fixed order: CAN, DMI, align, config.
    const Case cases[] = {
        {{"UnregisterCanEvents_QTX"}, {MC_QTX_CAN_EVENTS}, can},
        {{"RegisterCanEvents_QTX"}, {MC_QTX_CAN_EVENTS}, can},
        {{"GetIsDmiBufferReady_QTX"}, {MC_QTX_DMI}, dmi},
        {{"SetExternalClosedLoopEnabled_QTX"}, {MC_QTX_DMI}, dmi},
        {{"SetAlignViewIndicator_QTX"}, {MC_QTX_ALIGN_VIEW}, align},
        {{"GetConfigurationFile_QTX"}, {MC_QTX_CONFIG_FILE}, config},
        {{"GetConfigurationFile_QTX", "DmiReset_QTX", "SetAlignViewIndicator_QTX", "RegisterCanEvents_QTX"},
         {MC_QTX_CAN_EVENTS, MC_QTX_DMI, MC_QTX_ALIGN_VIEW, MC_QTX_CONFIG_FILE},
         can + dmi + align + config},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hidden.front());
        for (const std::string& h : c.hidden)
            ASSERT_TRUE(vdx.hide_entry(h.c_str()));
        ASSERT_EQ(mc_qtx_load_library(), 0);
        EXPECT_EQ(print.text(), c.printed);
        // Besides the split form, every name of each dropped group must be unbound, including the
        // entries that were found.
        std::set<std::string> expected = split_form;
        for (mc_qtx_group_t g : c.dropped)
            for (const std::string& name : names_of(g))
                expected.insert(name);
        EXPECT_EQ(unbound(), expected);
        // Restores the hidden entries before the next case.
        for (const std::string& h : c.hidden)
            ASSERT_TRUE(vdx.hide_entry(h.c_str(), false));
        print.clear();
    }
    // The next load that finds the group whole binds it again.
    ASSERT_EQ(mc_qtx_load_library(), 0);
    // Only the split form is unbound again, so each dropped group was rebound whole.
    EXPECT_EQ(unbound(), split_form);
}

// Stands in for GetStatus_QTX; the 77 it writes shows that the replacement ran and not the
// library.
int replaced_status(std::int64_t, int* status)
{
    *status = 77;
    return 0;
}

TEST_F(QtxBinding, AReplacedEntryStaysAcrossLoads)
{
    // A replacement supplies an entry that the library lacks.
    ASSERT_TRUE(vdx.hide_entry("GetStatus_QTX"));
    // Registered before any load, so the library lacking the entry does not refuse.
    ASSERT_TRUE(mc_qtx_replace_entry("GetStatus_QTX", u_entry_address(replaced_status)));
    // A name without the "_QTX" suffix is refused.
    EXPECT_FALSE(mc_qtx_replace_entry("GetStatus", nullptr));
    EXPECT_EQ(mc_qtx_entry_points.GetStatus, nullptr); // nothing is bound yet
    ASSERT_EQ(mc_qtx_load_library(), 0);
    int status = 0;
    // The missing entry is served by the replacement.
    EXPECT_EQ(mc_qtx_entry_points.GetStatus(1, &status), 0);
    EXPECT_EQ(status, 77);

    ASSERT_TRUE(vdx.hide_entry("GetStatus_QTX", false));
    ASSERT_EQ(mc_qtx_load_library(), 0);
    // The replacement wins even when the library has the entry.
    EXPECT_EQ(mc_qtx_entry_points.GetStatus, &replaced_status);

    // Null gives the library's own entry back at once.
    ASSERT_TRUE(mc_qtx_replace_entry("GetStatus_QTX", nullptr));
    EXPECT_EQ(mc_qtx_entry_points.GetStatus(1, &status), SIM_QTX_NOT_OPEN);
    EXPECT_EQ(vdx.log(), std::vector<std::string>{"GetStatus_QTX(1) = 256"});
}

} // namespace
