// The USDED2 driver on the encoder library's stand-in: the calls it makes per
// start, its failure messages, the library's load rules and the dispatcher's
// zeroed start.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "position/pi_dmi_ctrl.h"
#include "position/pi_usded2.h"
#include "sim/sei_client.h"
#include "tests/support/support.h"

namespace {

using Log = std::vector<std::string>;

class Usded2 : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(sei.failure(), "");
        sys_start_record(&si);
        sb_init_sysinfo(&si);
        si.posInstrType = POSINSTR_USDED2;
        ASSERT_EQ(sb_set_text(&si.posInstrDevice, "ED2-1"), 0);
    }
    void TearDown() override
    {
        usded2_unload_lib();
        sb_init_sysinfo(&si);
    }

    sim_sei_client sei;
    sysinfo_t si{};
    pm_test::PrintCapture print;
};

// With reset 0 the start always calls InitializeSEI with second argument 44 and then checks
// IsInitialized, whether or not the bus was already up. With reset 1 it checks IsInitialized first
// and calls ResetSEI only when that returns 1, then initialises with 4.
TEST_F(Usded2, StartCallsPerResetMode)
{
    struct Case {
        int reset;
        bool initialised;
        Log calls;
    };
    const Case cases[] = {
        {0, false, {"InitializeSEI(1,44) = 0", "IsInitialized() = 1"}},
        {0, true, {"InitializeSEI(1,44) = 0", "IsInitialized() = 1"}},
        {1, true, {"IsInitialized() = 1", "ResetSEI() = 0", "InitializeSEI(1,4) = 0", "IsInitialized() = 1"}},
        {1, false, {"IsInitialized() = 0", "InitializeSEI(1,4) = 0", "IsInitialized() = 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "reset " << c.reset << " initialised " << c.initialised);
        sei.reset();
        ASSERT_TRUE(sei.set_initialised(c.initialised));
        EXPECT_EQ(pi_usded2_open(&si, static_cast<std::uint8_t>(c.reset)), 0);
        EXPECT_EQ(sei.log(), c.calls);
        EXPECT_TRUE(usded2_lib_loaded());
        // The handle stays at the -1 the fixture leaves, because a successful open never stores
        // one.
        EXPECT_EQ(si.posInstrHandle, -1);
    }
    EXPECT_EQ(print.text(), "");
}

// Every failed open ends with CloseSEI and prints exactly one message. A device text without a
// trailing digit is refused before any entry but CloseSEI is called, with a "\r\n" ending where
// the other messages end in "\n".
TEST_F(Usded2, FailuresAreReportedAndCloseTheBus)
{
    struct Case {
        const char* device;
        const char* fault_entry;
        sim_fault_kind_t fault;
        err_code_t result;
        std::string printed;
        Log calls;
    };
    const Case cases[] = {
        {"ED2-1",
         "InitializeSEI",
         SIM_FAULT_ABORT_CODE,
         ERR_POS_INSTR_COMM,
         "InitializeSEI() failed\n",
         {"InitializeSEI(1,44) = 7", "CloseSEI() = 0"}},
        {"ED2-1",
         "IsInitialized",
         SIM_FAULT_TIMEOUT,
         ERR_POS_INSTR_COMM,
         "IsInitialized() returned NOT INITIALIZED\n",
         {"InitializeSEI(1,44) = 0", "IsInitialized() = 0", "CloseSEI() = 0"}},
        // No display answers at address 4.
        {"ED2-4",
         nullptr,
         SIM_FAULT_NONE,
         ERR_POS_INSTR_COMM,
         "InitializeSEI() failed\n",
         {"InitializeSEI(4,44) = 2", "CloseSEI() = 0"}},
        {"ED2-",
         nullptr,
         SIM_FAULT_NONE,
         ERR_INVALID_PARAM,
         "\"ED2-\" does not end with a digit\r\n",
         {"CloseSEI() = 0"}},
        {"",
         nullptr,
         SIM_FAULT_NONE,
         ERR_INVALID_PARAM,
         "\"\" does not end with a digit\r\n",
         {"CloseSEI() = 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        sei.reset();
        print.clear();
        ASSERT_EQ(sb_set_text(&si.posInstrDevice, c.device), 0);
        if (c.fault_entry != nullptr) {
            // For the abort-code fault, the 7 passed here is what InitializeSEI is logged as
            // returning.
            ASSERT_TRUE(sei.inject(c.fault_entry, c.fault, 7, 1));
        }
        EXPECT_EQ(pi_usded2_open(&si, 0), c.result);
        EXPECT_EQ(print.text(), c.printed);
        EXPECT_EQ(sei.log(), c.calls);
    }
}

// Position, zero and reset all report ERR_USDED2_LIB_NOT_LOADED until an open loads the library.
// After the open, a read returns the float the display was given, and a zero makes the next read
// 0.0.
TEST_F(Usded2, ReadsZeroesAndTheirFailures)
{
    ASSERT_TRUE(sei.set_position(1, 2.5f));
    double value = 0;
    EXPECT_EQ(pi_usded2_pos(&si, &value), ERR_USDED2_LIB_NOT_LOADED);
    EXPECT_EQ(pi_usded2_zero(&si), ERR_USDED2_LIB_NOT_LOADED);
    EXPECT_EQ(pi_usded2_reset(&si), ERR_USDED2_LIB_NOT_LOADED);
    ASSERT_EQ(pi_usded2_open(&si, 0), 0);
    EXPECT_EQ(pi_usded2_pos(&si, &value), 0);
    EXPECT_EQ(value, 2.5);
    EXPECT_EQ(pi_usded2_zero(&si), 0);
    EXPECT_EQ(pi_usded2_pos(&si, &value), 0);
    EXPECT_EQ(value, 0.0);

    ASSERT_TRUE(sei.inject("ED2GetPosition1", SIM_FAULT_NAK, 0, 1));
    ASSERT_TRUE(sei.inject("ED2SetOrigin", SIM_FAULT_NAK, 0, 1));
    ASSERT_TRUE(sei.inject("ResetSEI", SIM_FAULT_NAK, 0, 1));
    // Each injected NAK spoils one call. The three failure messages are printed with no line
    // ending, so they run together.
    EXPECT_EQ(pi_usded2_pos(&si, &value), ERR_POS_INSTR_COMM);
    EXPECT_TRUE(std::isinf(value));
    EXPECT_EQ(pi_usded2_zero(&si), ERR_POS_INSTR_COMM);
    EXPECT_EQ(pi_usded2_reset(&si), ERR_POS_INSTR_COMM);
    EXPECT_EQ(print.text(), "pi_usded2_pos() failedpi_usded2_zero() failedpi_usded2_reset() failed");

    // Another type asks nothing of the library.
    si.posInstrType = POSINSTR_TDX77;
    // The log count taken here lets log(calls) return only the entries added afterwards, which
    // must be none for a record of another type.
    const std::uint64_t calls = sei.log_count();
    EXPECT_EQ(pi_usded2_pos(&si, &value), 0);
    EXPECT_TRUE(std::isinf(value));
    EXPECT_EQ(pi_usded2_zero(&si), 0);
    EXPECT_EQ(pi_usded2_reset(&si), 0);
    pi_usded2_close(&si);
    EXPECT_TRUE(sei.log(calls).empty());
    EXPECT_EQ(pi_usded2_open(&si, 0), ERR_INVALID_PARAM);
}

// A display at any address reads the float it was given exactly; a key
// that names no address is refused rather than taken for address 0.
TEST_F(Usded2, EachAddressShowsItsOwnPosition)
{
    ASSERT_TRUE(sei.set_position(4, 0.1f));
    ASSERT_TRUE(sei.set_position(1, -3.0f));
    ASSERT_EQ(sb_set_text(&si.posInstrDevice, "ED2-4"), 0);
    ASSERT_EQ(pi_usded2_open(&si, 0), 0) << print.text();
    double value = 0;
    EXPECT_EQ(pi_usded2_pos(&si, &value), 0);
    // The expected value is the float 0.1f widened to double, not the double 0.1, because the
    // display holds a float.
    EXPECT_EQ(value, static_cast<double>(0.1f));
    EXPECT_EQ(sei.log().back(), "ED2GetPosition1(4) = 0");

    EXPECT_FALSE(sei.set_position(-1, 1.0f));
    for (const char* key : {"position.", "position.x", "position.-1", "position. 0", "position.1234567890"})
        EXPECT_FALSE(sei.set_scenario(key, "1")) << key;
    ASSERT_EQ(sb_set_text(&si.posInstrDevice, "ED2-0"), 0);
    EXPECT_EQ(pi_usded2_open(&si, 0), ERR_POS_INSTR_COMM);
}

// Unloading a library that is not loaded reports ERR_USDED2_LIB_NOT_LOADED, which depends on
// TearDown having unloaded it after every earlier test.
TEST_F(Usded2, LibraryLoadRules)
{
    EXPECT_EQ(usded2_unload_lib(), ERR_USDED2_LIB_NOT_LOADED);
    si.posInstrType = POSINSTR_TDX77;
    EXPECT_EQ(usded2_load_lib(&si), ERR_INVALID_PARAM);
    EXPECT_EQ(usded2_load_lib(nullptr), ERR_INVALID_PARAM);
    si.posInstrType = POSINSTR_USDED2;

    // Even an entry the driver never calls is required; the library is let go.
    ASSERT_TRUE(sei.hide_entry("ED2SetPosition2"));
    EXPECT_EQ(usded2_load_lib(&si), ERR_USDED2_UNABLE_TO_LOAD_LIB);
    EXPECT_FALSE(usded2_lib_loaded());
    EXPECT_EQ(print.text(), "usded2_load_lib: SEIDrv32.DLL has no entry point ED2SetPosition2\n");
    EXPECT_EQ(pi_usded2_open(&si, 0), ERR_USDED2_UNABLE_TO_LOAD_LIB);
    // The false argument restores the hidden entry, so the loads below can succeed. A second load
    // while already loaded also returns 0.
    ASSERT_TRUE(sei.hide_entry("ED2SetPosition2", false));

    EXPECT_EQ(usded2_load_lib(&si), 0);
    EXPECT_EQ(usded2_load_lib(&si), 0);
    EXPECT_TRUE(usded2_lib_loaded());
    EXPECT_EQ(usded2_unload_lib(), 0);
    EXPECT_FALSE(usded2_lib_loaded());
}

// The first dispatcher read starts the instrument and reports 0.0 although the display shows 1.25.
// Later reads are relative to that start: 1.75 - 1.25 = 0.5.
TEST_F(Usded2, ThroughTheDispatcher)
{
    ASSERT_TRUE(sei.set_position(1, 1.25f));
    double mm = 0;
    ASSERT_EQ(pi_dmiCtrl_readPos(&si, 19, &mm), 0) << print.text();
    EXPECT_EQ(mm, 0.0);
    ASSERT_TRUE(sei.set_position(1, 1.75f));
    ASSERT_EQ(pi_dmiCtrl_readPos(&si, 19, &mm), 0);
    EXPECT_DOUBLE_EQ(mm, 0.5);

    // A failed start is the dispatcher's own code whatever the driver's.
    si.posInstrInitialised = 0;
    ASSERT_TRUE(sei.inject("InitializeSEI", SIM_FAULT_TIMEOUT, 0, 1));
    print.clear();
    // The driver's ERR_POS_INSTR_COMM becomes ERR_CANT_ACCESS_USDED2, and each level prints its
    // own line.
    EXPECT_EQ(pi_dmiCtrl_initDmi(&si, 0), ERR_CANT_ACCESS_USDED2);
    EXPECT_EQ(print.text(), "InitializeSEI() failed\n"
                            "pi_dmiCtrl::initUsded2 - Error calling pi_usded2_open: ERR_POS_INSTR_COMM\n"
                            "pi_dmiCtrl_initDmi: ERR_CANT_ACCESS_USDED2\n");
}

} // namespace
