// Binding the PMAC communication library: its file name by host, a library
// without one of its entries, and no library at all.
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "motion/drivers/pmac_library.h"
#include "sim/pmac_client.h"
#include "tests/support/support.h"

namespace {

// The seventeen names the library must export, one per parameter of the PmacLibraryEntry suite, so
// that each entry is hidden on its own in turn; their count is the 17 that a complete load must
// bind.
const char* const entry_names[] = {
    "PmacGetVariableLong", "PmacGetVariableDouble", "PmacSetVariableLong",  "PmacSetVariableDouble",
    "PmacGetResponseA",    "OpenPmacDevice",        "ClosePmacDevice",      "PmacGetLineA",
    "PmacReadReady",       "PmacINTRFireEventInit", "PmacINTRFuncCallInit", "PmacINTRTerminate",
    "PmacFlush",           "PmacDownloadA",         "PmacAbortDownload",    "PmacSetMaxDownloadErrors",
    "PmacConfigure",
};

// Expands MC_PMAC_ENTRY_LIST once per entry and adds one for each slot of mc_pmac_entry_points
// that holds a function, so a full bind gives 17 and an unload or refused load gives 0.
int bound_entries()
{
    int n = 0;
#define PMAC_COUNT(name, result, parameters) n += mc_pmac_entry_points.name != nullptr ? 1 : 0;
    MC_PMAC_ENTRY_LIST(PMAC_COUNT)
#undef PMAC_COUNT
    return n;
}

class PmacLibrary : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(pmac.failure(), ""); }
    sim_pmac_client pmac;
    pm_test::PrintCapture print;
};

TEST_F(PmacLibrary, ACompleteLibraryBindsAllItsEntriesAndUnloadsWhole)
{
    ASSERT_EQ(mc_pmac_load_library(), 0);
    EXPECT_EQ(print.text(), "");
    EXPECT_TRUE(mc_pmac_library_loaded());
    EXPECT_EQ(bound_entries(), 17);
    EXPECT_EQ(mc_pmac_entry_points.OpenPmacDevice(0), 1);
    mc_pmac_unload_library();
    EXPECT_FALSE(mc_pmac_library_loaded());
    EXPECT_EQ(bound_entries(), 0);
}

class PmacLibraryEntry : public PmacLibrary, public ::testing::WithParamInterface<const char*> {};

TEST_P(PmacLibraryEntry, ALibraryWithoutTheEntryIsRefusedAndLeftUnloaded)
{
    // With one entry hidden the whole load is refused and no slot stays bound, so no partial table
    // is ever left behind; showing the entry again lets the next load succeed.
    ASSERT_TRUE(pmac.hide_entry(GetParam()));
    EXPECT_EQ(mc_pmac_load_library(), ERR_PMAC_FUNCTION_MAP);
    EXPECT_TRUE(std::regex_match(
        print.text(), std::regex("Error: -?[0-9]+ in loading PMAC library functions from PComm32\\.dll\\.")))
        << print.text();
    EXPECT_FALSE(mc_pmac_library_loaded());
    EXPECT_EQ(bound_entries(), 0);
    // The next load tries again.
    ASSERT_TRUE(pmac.hide_entry(GetParam(), false));
    EXPECT_EQ(mc_pmac_load_library(), 0);
}

INSTANTIATE_TEST_SUITE_P(EachEntry, PmacLibraryEntry, ::testing::ValuesIn(entry_names));

// Only a version whose flag is true with major 4 gives PMAC.DLL; 3.51, 5, 10 and major 4 with a
// false flag all give PComm32.dll, and a null version gives the error text in place of a name.
TEST(PmacLibraryName, FollowsTheHostsVersion)
{
    const struct {
        pf_os_version_t version;
        const char* name;
    } cases[] = {
        {{true, 4, 0}, "PMAC.DLL"},     {{true, 5, 0}, "PComm32.dll"},   {{true, 10, 0}, "PComm32.dll"},
        {{true, 3, 51}, "PComm32.dll"}, {{false, 4, 10}, "PComm32.dll"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(mc_pmac_library_name(&c.version), c.name) << c.version.major;
    EXPECT_STREQ(mc_pmac_library_name(nullptr), "- unable to get OS information");
}

// Version sources for mc_pmac_set_version_source: this one reports 4.0 and success, the next
// reports failure and leaves the version unset.
bool nt4(pf_os_version_t* version)
{
    *version = {true, 4, 0};
    return true;
}
bool unknown(pf_os_version_t*) { return false; }

TEST_F(PmacLibrary, WithoutALibraryOfTheHostsNameTheLoadFailsNamingIt)
{
    const struct {
        bool (*source)(pf_os_version_t*);
        const char* name;
    } cases[] = {{nt4, "PMAC\\.DLL"}, {unknown, "- unable to get OS information"}};
    // The print capture is cleared on each pass so the whole-string regex sees only this attempt's
    // message, which names the library chosen for the host, with its dot escaped.
    for (const auto& c : cases) {
        print.clear();
        mc_pmac_set_version_source(c.source);
        EXPECT_EQ(mc_pmac_load_library(), ERR_PMAC_NO_DLL);
        EXPECT_TRUE(std::regex_match(
            print.text(),
            std::regex(std::string("Error: -?[0-9]+ in loading PMAC library ") + c.name + "\\.")))
            << print.text();
        EXPECT_FALSE(mc_pmac_library_loaded());
    }
}

} // namespace
