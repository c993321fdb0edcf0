// The HBDMI driver against the board's register model on the port-I/O
// provider: the exact register accesses, the set-up words, the readings,
// averaging and its refusals, and the diagnostic report of a failed read.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "platform/port_io.h"
#include "position/hbdmi_board.h"
#include "position/pi_dmi_ctrl.h"
#include "position/pi_hbdmi.h"
#include "position/pi_laser.h"
#include "sim/hbdmi_board_model.h"
#include "tests/support/support.h"

namespace {

using Accesses = std::vector<sim_hbdmi_access_t>;

// The same index goes to si.posInstrRefIndex and to oracle_mm's default, so reads that pass it can
// be checked against the oracle.
constexpr double index_of_air = 1.0002714;

// Channel 1 enabled with scale 1, channel 2 disabled, channel 3 enabled
// with scale -2.
const char* const standard_config = "Version 3\n"
                                    "Channel 1 0 1 1 2 5 1 1.0 A\n"
                                    "Channel 2 1 0 0 3 4 3 1.0 B\n"
                                    "Channel 3 0 0 0 0 7 2 -2.0 C\n";

// Computes the expected reading apart from the driver. Worked: 6400 counts, scale 1 and n 1 give
// 6.32992e-7 * 100 * 1000 = 0.0632992.
double oracle_mm(std::int32_t counts, double scale, double n = index_of_air)
{
    return 6.32992e-7 / n * counts / 64 * scale * 1000;
}

// Builds an expected access: write flag, port, width in bytes and value. w and r differ only in
// the flag.
sim_hbdmi_access_t w(std::uint32_t port, int width, std::uint32_t value)
{
    return {true, port, width, value};
}
sim_hbdmi_access_t r(std::uint32_t port, int width, std::uint32_t value)
{
    return {false, port, width, value};
}

class Hbdmi : public ::testing::Test {
  protected:
    void SetUp() override
    {
        // All port I/O goes to the simulated provider. Only board 1 is registered, so an "HBDMI2"
        // device cannot be opened.
        pf_port_io_set_provider(sim_port_io_provider);
        sim_port_io_register(1, board);
        si.posInstrType = POSINSTR_HBDMI;
        // -1 is the closed value that TearDown and the tests check.
        si.posInstrHandle = -1;
        si.posInstrRefIndex = index_of_air;
        set_device("HBDMI1");
    }
    void TearDown() override
    {
        // TearDown closes only a board a test left open.
        if (si.posInstrHandle != -1)
            pi_hbdmi_close(&si);
        sim_port_io_unregister(1);
        pf_port_io_set_provider(nullptr);
    }

    void set_device(const char* device)
    {
        // si keeps only a raw pointer, so the text lives in a member and the pointer is reset
        // whenever the text changes.
        device_ = device;
        si.posInstrDevice = device_.data();
    }
    void set_config(const std::string& text) { set_config_path(dir.write("hbdmi.cfg", text)); }
    void set_config_path(const std::string& path)
    {
        config_ = path;
        si.posInstrConfig = config_.data();
    }
    // Opened and set up with the configuration; the accesses start afresh.
    void start(const std::string& text = standard_config)
    {
        set_config(text);
        // These assertions stop the calling test at once if open or init fails.
        ASSERT_EQ(pi_hbdmi_open(&si), 0);
        ASSERT_EQ(pi_hbdmi_init(&si), 0);
        // Clearing here leaves each test only its own accesses and prints.
        board->clear_accesses();
        print.clear();
    }
    // This is the block open allocates and close frees.
    hbdmi_config_t* data() { return static_cast<hbdmi_config_t*>(si.posInstrData); }

    pm_test::TempDir dir;
    pm_test::PrintCapture print;
    std::shared_ptr<sim_hbdmi_board> board = std::make_shared<sim_hbdmi_board>();
    sysinfo_t si{};

  private:
    std::string device_, config_;
};

TEST_F(Hbdmi, OpenTouchesNoRegisterAndInitWritesTheSetUp)
{
    set_config(standard_config);
    ASSERT_EQ(pi_hbdmi_open(&si), 0);
    EXPECT_NE(si.posInstrHandle, -1);
    ASSERT_NE(data(), nullptr);
    // Open marks the last position with INT32_MAX before any reading.
    EXPECT_EQ(data()->lastPos[0], static_cast<std::uint32_t>(INT32_MAX));
    // Open reads the file and opens the device, but no register.
    EXPECT_EQ(board->accesses(), Accesses{});
    ASSERT_EQ(pi_hbdmi_init(&si), 0);
    // Init writes five 32-bit values to ports 0, 16, 20, 24 and 28, then the three 16-bit set-up
    // words to ports 4, 8 and 12 in channel order. Channel 1's 0x1D5 is output 0x080 + polarity
    // 0x100 + resolution 2 0x040 + filter 5 0x014 + rate 1 0x001.
    EXPECT_EQ(board->accesses(), (Accesses{w(0, 4, 8), w(16, 4, 0), w(20, 4, 0), w(24, 4, 0), w(28, 4, 448),
                                           w(4, 2, 0x1D5), w(8, 2, 0x263), w(12, 2, 0x1E)}));
    EXPECT_EQ(data()->setupWord[0], 0x1D5);
    EXPECT_EQ(data()->setupWord[1], 0x263);
    EXPECT_EQ(data()->setupWord[2], 0x1E);
    // Without diagnostic option 2, init prints nothing.
    EXPECT_EQ(print.text(), "");
}

TEST(HbdmiSetupWord, EachCodeHasItsBits)
{
    struct Case {
        int disabled, output, polarity, resolution, filter, rate;
        std::uint16_t word;
    };
    // Each row sets one code, and the last sets every code to its maximum, filling ten bits 0x3FF.
    // Filter 4 alone among nonzero filter codes gives no bits.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0x000}, {1, 0, 0, 0, 0, 0, 0x200}, {0, 0, 1, 0, 0, 0, 0x100},
        {0, 1, 0, 0, 0, 0, 0x080}, {0, 0, 0, 1, 0, 0, 0x020}, {0, 0, 0, 2, 0, 0, 0x040},
        {0, 0, 0, 3, 0, 0, 0x060}, {0, 0, 0, 0, 1, 0, 0x004}, {0, 0, 0, 0, 2, 0, 0x008},
        {0, 0, 0, 0, 3, 0, 0x00C}, {0, 0, 0, 0, 4, 0, 0x000}, {0, 0, 0, 0, 5, 0, 0x014},
        {0, 0, 0, 0, 6, 0, 0x018}, {0, 0, 0, 0, 7, 0, 0x01C}, {0, 0, 0, 0, 0, 1, 0x001},
        {0, 0, 0, 0, 0, 2, 0x002}, {0, 0, 0, 0, 0, 3, 0x003}, {1, 1, 1, 3, 7, 3, 0x3FF},
    };
    for (const Case& c : cases) {
        hbdmi_channel_cfg_t chan{};
        chan.disabled = c.disabled;
        chan.outputType = c.output;
        chan.polarity = c.polarity;
        chan.resolution = c.resolution;
        chan.filterCutoff = c.filter;
        chan.dataRate = c.rate;
        // The streamed codes name the failing row.
        EXPECT_EQ(hbdmi_setup_word(&chan), c.word)
            << c.disabled << c.output << c.polarity << c.resolution << c.filter << c.rate;
    }
}

TEST_F(Hbdmi, DeviceStringsEndInTheBoardNumber)
{
    set_config(standard_config);
    struct Case {
        const char* device;
        err_code_t err;
        std::string printed;
    };
    // Only a trailing digit matters, so x1 and 1 open board 1. A device with no trailing digit
    // gets its own line before the common error line, while the empty string gets only the common
    // line. Successful opens follow one another without a close.
    const Case cases[] = {
        {"HBDMI1", 0, ""},
        {"x1", 0, ""},
        {"1", 0, ""},
        {"HBDMI", ERR_INVALID_PARAM,
         "\"HBDMI\" does not end with a digit\r\nError opening HBDMI: ERR_INVALID_PARAM\r\n"},
        {"1x", ERR_INVALID_PARAM,
         "\"1x\" does not end with a digit\r\nError opening HBDMI: ERR_INVALID_PARAM\r\n"},
        {"", ERR_INVALID_PARAM, "Error opening HBDMI: ERR_INVALID_PARAM\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        set_device(c.device);
        print.clear();
        EXPECT_EQ(pi_hbdmi_open(&si), c.err);
        EXPECT_EQ(print.text(), c.printed);
        // The handle and data are set only on success.
        EXPECT_EQ(si.posInstrHandle != -1, c.err == 0);
        EXPECT_EQ(si.posInstrData != nullptr, c.err == 0);
    }
    // Board 2 has no device.
    set_device("HBDMI2");
    print.clear();
    EXPECT_EQ(pi_hbdmi_open(&si), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(print.text().rfind("rtio_open failed: win_err = ", 0), 0u) << print.text();
    EXPECT_NE(print.text().find("\nError opening HBDMI: ERR_CANT_OPEN_FILE\r\n"), std::string::npos);
    // A null device is refused.
    si.posInstrDevice = nullptr;
    EXPECT_EQ(pi_hbdmi_open(&si), ERR_INVALID_PARAM);
    // An instrument of another type is refused before anything is opened.
    si.posInstrType = POSINSTR_TDX77;
    EXPECT_EQ(pi_hbdmi_open(&si), ERR_INVALID_PARAM);
    // A null sysinfo gets a code of its own.
    EXPECT_EQ(pi_hbdmi_open(nullptr), ERR_SYS_INFO_NOT_AVAIL);
}

TEST_F(Hbdmi, ConfigurationProblemsFailTheOpenAndReleaseTheBoard)
{
    struct Case {
        const char* what;
        const char* config; // null: none named
        err_code_t err;
        std::string printed;
    };
    // The empty expected text of the missing-file case matches anywhere, so that case checks only
    // ERR_CANT_READ_FILE and the common error line.
    const Case cases[] = {
        {"none named", nullptr, ERR_HBDMI_CONFIG,
         "No HBDMI configuration file is given (posInstrConfig)\r\n"},
        {"wrong version", "Version 4\n", ERR_HBDMI_CONFIG, "This program requires a version 2 or 3"},
        {"missing file", "", ERR_CANT_READ_FILE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The three branches name no file, write a file, or name a file that is never written.
        if (c.config == nullptr)
            si.posInstrConfig = nullptr;
        else if (c.config[0] != '\0')
            set_config(c.config);
        else
            set_config_path(dir.file("no-such-hbdmi.cfg"));
        print.clear();
        EXPECT_EQ(pi_hbdmi_open(&si), c.err);
        EXPECT_NE(print.text().find(c.printed), std::string::npos) << print.text();
        EXPECT_NE(print.text().find(std::string("Error opening HBDMI: ") + err_name(c.err) + "\r\n"),
                  std::string::npos);
        // After every failure, the handle and data are back to their closed values.
        EXPECT_EQ(si.posInstrHandle, -1);
        EXPECT_EQ(si.posInstrData, nullptr);
    }
    // The board was closed again each time.
    set_config(standard_config);
    EXPECT_EQ(pi_hbdmi_open(&si), 0);
    // An open again closes the first device before it opens the board anew.
    EXPECT_EQ(pi_hbdmi_open(&si), 0);
}

TEST_F(Hbdmi, OpenWithoutMemoryReleasesTheDevice)
{
    set_config(standard_config);
    {
        // Allocation fails from the first request while the allocator is in scope. Leaving the
        // block restores normal allocation before the reopen.
        pm_test::CountingAllocator allocations;
        allocations.fail_after(0);
        EXPECT_EQ(pi_hbdmi_open(&si), ERR_NO_MEM);
    }
    // The failed allocation still left the device closed.
    EXPECT_EQ(si.posInstrHandle, -1);
    EXPECT_EQ(pi_hbdmi_open(&si), 0);
}

TEST_F(Hbdmi, ReadsThePrimaryOrTheAskedChannel)
{
    start();
    board->set_position(1, 6400);
    board->set_position(3, -128);
    double mm = 0;
    // Channel 0 reads the primary, which is channel 1 as the first enabled channel.
    EXPECT_EQ(pi_hbdmi_read_pos(&si, 0, index_of_air, &mm), 0);
    EXPECT_DOUBLE_EQ(mm, oracle_mm(6400, 1.0));
    // A read takes the 32-bit position at port 4, then the status byte at port 1. A zero status
    // lets the reading through.
    EXPECT_EQ(board->accesses(), (Accesses{r(4, 4, 6400), r(1, 1, 0)}));
    // The index argument 1.0 replaces si's. Channel 3's scale of -2 flips the sign: 6.32992e-7 *
    // (-128 / 64) * -2 * 1000 ≈ 0.00253.
    EXPECT_EQ(pi_hbdmi_read_pos(&si, 3, 1.0, &mm), 0);
    EXPECT_DOUBLE_EQ(mm, oracle_mm(-128, -2.0, 1.0));
    // Raw counts are kept per channel as an unsigned word.
    EXPECT_EQ(data()->lastPos[2], static_cast<std::uint32_t>(-128));
    // An id outside 1-3 means the primary channel.
    EXPECT_EQ(pi_hbdmi_read_pos(&si, 7, index_of_air, &mm), 0);
    EXPECT_DOUBLE_EQ(mm, oracle_mm(6400, 1.0));
    EXPECT_EQ(print.text(), "");
}

TEST_F(Hbdmi, RefusedChannelsAreReportedWithTheirDetail)
{
    // No channel enabled, so none is primary; channel 3 is never set up.
    start("Version 3\nDiagOpts 1\nChannel 1 1 0 0 0 0 0 1 A\nChannel 2 1 0 0 0 0 0 1 B\n");
    struct Case {
        int channel;
        err_code_t err;
        std::string printed;
    };
    // Ids 0 and 5 both fall to the primary, which is 0 here because no channel is enabled, so both
    // report channel 0 out of range. Channel 2 is disabled. Channel 3 has no Channel line.
    const Case cases[] = {
        {0, ERR_PARAM_OUT_OF_RANGE,
         "Error reading HBDMI channel 0: ERR_PARAM_OUT_OF_RANGE\r\nInvalid channel ID 0\r\n"},
        {5, ERR_PARAM_OUT_OF_RANGE,
         "Error reading HBDMI channel 0: ERR_PARAM_OUT_OF_RANGE\r\nInvalid channel ID 0\r\n"},
        {2, ERR_INVALID_PARAM,
         "Error reading HBDMI channel 2: ERR_INVALID_PARAM\r\nChannel is not enabled\r\n"},
        {3, ERR_INVALID_PARAM,
         "Error reading HBDMI channel 3: ERR_INVALID_PARAM\r\nChannel is not configured\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        print.clear();
        double mm = 9;
        EXPECT_EQ(pi_hbdmi_read_pos(&si, c.channel, 1.0, &mm), c.err);
        // A refused read leaves mm untouched.
        EXPECT_EQ(mm, 9);
        EXPECT_EQ(print.text(), c.printed);
    }
    // Every refusal happens before any register access.
    EXPECT_EQ(board->accesses(), Accesses{});

    // Without the option the failures are not described.
    data()->cfg.diagOpts = 0;
    print.clear();
    double mm = 0;
    // Not even the error line is printed.
    EXPECT_EQ(pi_hbdmi_read_pos(&si, 2, 1.0, &mm), ERR_INVALID_PARAM);
    EXPECT_EQ(print.text(), "");
}

// What went to the standard output, with the text mode's doubled carriage
// returns of a Windows stream made single again.
std::string captured_stdout()
{
    std::string text = ::testing::internal::GetCapturedStdout();
    // Each pass erases one carriage return and searches again from the start.
    for (std::size_t at; (at = text.find("\r\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

TEST_F(Hbdmi, ErrorBitLogsTheStatusesWhereThePrintHookWritesToAFile)
{
    // DiagOpts 1 turns on the failure reports.
    start(std::string(standard_config) + "DiagOpts 1\n");
    board->set_position(1, 10);
    // A status of 0x88 on channel 1 makes the read fail.
    board->set_channel_status(1, 0x88);
    board->set_signal_strength(1, 1234);
    board->set_general_status(0x2D);
    print_hook_t saved = gl_PrintHook;
    // The status blocks go only to a hook that is u_print_stdout; the fixture's capture hook gets
    // just the error line, as the second half shows.
    gl_PrintHook = u_print_stdout;
    ::testing::internal::CaptureStdout();
    double mm = 9;
    err_code_t err = pi_hbdmi_read_pos(&si, 1, 1.0, &mm);
    // Flushing first lets everything printed reach the capture before it is read.
    std::fflush(stdout);
    std::string text = captured_stdout();
    gl_PrintHook = saved;
    EXPECT_EQ(err, ERR_POS_INSTR_READ);
    EXPECT_EQ(mm, 9);
    // The channel's bits 0x80 and 0x08; the board's 0x20, 0x08, 0x04, 0x01.
    const hbdmi_chan_status_t status{1, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1};
    const std::uint16_t strength = 1234;
    const std::uint8_t flags[HBDMI_GS_FLAGS] = {0, 1, 0, 1, 1, 0, 1};
    char channel_text[HBDMI_LOG_ROOM], general_text[HBDMI_LOG_ROOM];
    ASSERT_TRUE(hbdmi_format_channel_status(&status, &strength, channel_text, sizeof channel_text));
    ASSERT_TRUE(hbdmi_format_general_status(flags, general_text, sizeof general_text));
    EXPECT_EQ(text, std::string("Error reading HBDMI channel 1: ERR_POS_INSTR_READ\r\n"
                                "HBDMI channel 1 status:\r\n") +
                        channel_text + "HBDMI general status:\r\n" + general_text);
    // After the failing status, the driver reads channel 1's signal strength at port 18 and the
    // general status byte at port 0, in that order.
    EXPECT_EQ(board->accesses(), (Accesses{r(4, 4, 10), r(1, 1, 0x88), r(18, 2, 1234), r(0, 1, 0x2D)}));
    // The raw statuses stay in the data block for later use.
    EXPECT_EQ(data()->chanStatusRaw[0], 0x88);
    EXPECT_EQ(data()->genStatusRaw, 0x2D);

    // Into a hook that is no file, only the lines.
    print.clear();
    EXPECT_EQ(pi_hbdmi_read_pos(&si, 1, 1.0, &mm), ERR_POS_INSTR_READ);
    EXPECT_EQ(print.text(), "Error reading HBDMI channel 1: ERR_POS_INSTR_READ\r\n");
}

TEST_F(Hbdmi, FailedDiagnosticReadReplacesTheError)
{
    start();
    // A status of 0x02 also fails the read and starts the diagnostic reads.
    board->set_channel_status(1, 0x02);
    // With port 18 failing, the diagnostic read's ERR_RTIO is returned instead of
    // ERR_POS_INSTR_READ.
    board->fail_port(18, false);
    double mm = 0;
    EXPECT_EQ(pi_hbdmi_read_pos(&si, 1, 1.0, &mm), ERR_RTIO);
    // Now the position read itself fails, before any status is read.
    board->fail_port(4, false);
    EXPECT_EQ(pi_hbdmi_read_pos(&si, 1, 1.0, &mm), ERR_RTIO);
}

TEST_F(Hbdmi, AveragingTakesTheMeanOfTheAveragedChannels)
{
    start("Version 3\nChannel 1 0 0 0 0 0 0 1.0 A\nChannel 2 0 0 0 0 0 0 5.0 B\n"
          "Channel 3 0 0 0 0 0 0 2.0 C\nAvgChannels 1 3\n");
    board->set_position(1, 1000);
    board->set_position(2, 99999);
    board->set_position(3, 3000);
    double mm = 0;
    // The channel asked for does not matter.
    EXPECT_EQ(pi_hbdmi_read_pos(&si, 2, 1.0, &mm), 0);
    // Worked: (1000 * 1 + 3000 * 2) / 2 = 3500. With 6.32992e-7 / 64 * 1000 ≈ 9.89e-6 per count,
    // that is about 0.0346.
    EXPECT_DOUBLE_EQ(mm, (oracle_mm(1000, 1.0, 1.0) + oracle_mm(3000, 2.0, 1.0)) / 2);
    // Channel 2 is never read. Positions come from ports 4 and 12, statuses from ports 1 and 3.
    EXPECT_EQ(board->accesses(), (Accesses{r(4, 4, 1000), r(1, 1, 0), r(12, 4, 3000), r(3, 1, 0)}));

    // A failing status on one averaged channel refuses the whole average.
    board->set_channel_status(3, 0x40);
    EXPECT_EQ(pi_hbdmi_read_pos(&si, 0, 1.0, &mm), ERR_DMI_CANNOT_AVERAGE_READINGS);
}

TEST_F(Hbdmi, AveragingRefusals)
{
    struct Case {
        const char* what;
        const char* config;
        err_code_t err;
    };
    const Case cases[] = {
        {"disabled channel averaged",
         "Version 3\nChannel 1 0 0 0 0 0 0 1 A\nChannel 2 1 0 0 0 0 0 1 B\nAvgChannels 1 2\n",
         ERR_INVALID_PARAM},
        {"no channel averaged", "Version 3\nChannel 1 0 0 0 0 0 0 1 A\nAvgChannels\n", ERR_INVALID_PARAM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        start(c.config);
        double mm = 4;
        EXPECT_EQ(pi_hbdmi_read_pos(&si, 1, 1.0, &mm), c.err);
        EXPECT_EQ(mm, 4);
        // Closing lets the next start open a fresh board and read its own file.
        pi_hbdmi_close(&si);
    }
}

TEST_F(Hbdmi, InitLogsTheConfigurationAndStopsAtTheFirstFailedWrite)
{
    // DiagOpts 2 makes init log the configuration.
    set_config(std::string(standard_config) + "DiagOpts 2\n");
    ASSERT_EQ(pi_hbdmi_open(&si), 0);
    print_hook_t saved = gl_PrintHook;
    // Routing to stdout lets the whole log be compared.
    gl_PrintHook = u_print_stdout;
    ::testing::internal::CaptureStdout();
    err_code_t err = pi_hbdmi_init(&si);
    std::fflush(stdout);
    std::string text = captured_stdout();
    gl_PrintHook = saved;
    EXPECT_EQ(err, 0);
    char expected[HBDMI_LOG_ROOM];
    ASSERT_TRUE(hbdmi_format_config(data(), expected, sizeof expected));
    // The log equals the formatted configuration text exactly.
    EXPECT_EQ(text, expected);

    board->clear_accesses();
    // Writes to port 28 now fail.
    board->fail_port(28, true);
    print.clear();
    EXPECT_EQ(pi_hbdmi_init(&si), ERR_RTIO);
    // Init stops at the failing write, so no set-up word reaches the board.
    EXPECT_EQ(board->accesses(),
              (Accesses{w(0, 4, 8), w(16, 4, 0), w(20, 4, 0), w(24, 4, 0), w(28, 4, 448)}));
    // The stored word is 0 afterwards, not the 0x1D5 from the first init.
    EXPECT_EQ(data()->setupWord[0], 0);
    const std::string tail = "Error initializing HBDMI: ERR_RTIO\r\n";
    // The error line comes last, after the configuration log that option 2 prints.
    EXPECT_EQ(print.text().substr(print.text().size() - tail.size()), tail);
}

TEST_F(Hbdmi, SetUpFromAnotherSourceCopiesItsConfiguration)
{
    start();
    hbdmi_config_t other{};
    other.cfg.diagOpts = 5;
    // Resolution 1 alone gives 0x20 by the set-up word table; the other channels stay zero.
    other.cfg.chan[1].resolution = 1;
    EXPECT_EQ(hbdmi_setup_registers(si.posInstrHandle, data(), &other), 0);
    EXPECT_EQ(data()->cfg.diagOpts, 5);
    EXPECT_EQ(data()->setupWord[1], 0x20);
    EXPECT_EQ(data()->setupWord[0], 0);

    // Writes to port 4, the first set-up word, now fail.
    board->fail_port(4, true);
    other.cfg.diagOpts = 6;
    EXPECT_EQ(hbdmi_setup_registers(si.posInstrHandle, data(), &other), ERR_RTIO);
    // The source configuration is not kept when a write fails.
    EXPECT_EQ(data()->cfg.diagOpts, 5);
}

TEST_F(Hbdmi, HelpersRefuseMissingArguments)
{
    start();
    const std::int64_t h = si.posInstrHandle;
    hbdmi_config_t* d = data();
    std::int32_t counts = 0;
    std::uint16_t strength = 0;
    hbdmi_chan_status_t status{};
    std::uint8_t flags[HBDMI_GS_FLAGS];
    struct Case {
        const char* what;
        err_code_t got, want;
    };
    // All calls run while the array is built, before any check. Each is refused before touching a
    // register.
    const Case cases[] = {
        {"pos closed", hbdmi_read_channel_pos(-1, d, 1, &counts), ERR_INVALID_PARAM},
        {"pos no data", hbdmi_read_channel_pos(h, nullptr, 1, &counts), ERR_INVALID_PARAM},
        {"pos no out", hbdmi_read_channel_pos(h, d, 1, nullptr), ERR_INVALID_PARAM},
        {"pos channel 0", hbdmi_read_channel_pos(h, d, 0, &counts), ERR_PARAM_OUT_OF_RANGE},
        {"pos channel 4", hbdmi_read_channel_pos(h, d, 4, &counts), ERR_PARAM_OUT_OF_RANGE},
        {"status channel 4", hbdmi_read_channel_status(h, d, 4, &status), ERR_PARAM_OUT_OF_RANGE},
        {"status no out", hbdmi_read_channel_status(h, d, 1, nullptr), ERR_INVALID_PARAM},
        {"strength channel 0", hbdmi_read_signal_strength(h, d, 0, &strength), ERR_PARAM_OUT_OF_RANGE},
        {"strength closed", hbdmi_read_signal_strength(-1, d, 1, &strength), ERR_INVALID_PARAM},
        {"general no flags", hbdmi_read_general_status(h, d, nullptr), ERR_INVALID_PARAM},
        {"general closed", hbdmi_read_general_status(-1, d, flags), ERR_INVALID_PARAM},
        {"set-up no source", hbdmi_setup_registers(h, d, nullptr), ERR_INVALID_PARAM},
        {"control closed", hbdmi_write_control(-1, 1, 1), ERR_INVALID_PARAM},
        {"control selector 0", hbdmi_write_control(h, 1, 0), ERR_PARAM_OUT_OF_RANGE},
        {"control selector 4", hbdmi_write_control(h, 1, 4), ERR_PARAM_OUT_OF_RANGE},
        {"open no handle", hbdmi_open_board(1, nullptr, &d), ERR_INVALID_PARAM},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;
    EXPECT_EQ(board->accesses(), Accesses{});
    // Selectors 1, 2 and 3 write 1, 2 and 4 to port 0, one bit per selector.
    for (int selector : {1, 2, 3})
        EXPECT_EQ(hbdmi_write_control(h, 1, selector), 0);
    EXPECT_EQ(board->accesses(), (Accesses{w(0, 4, 1), w(0, 4, 2), w(0, 4, 4)}));
}

TEST_F(Hbdmi, CloseReleasesTheBoard)
{
    start();
    EXPECT_EQ(pi_hbdmi_close(&si), 0);
    EXPECT_EQ(si.posInstrHandle, -1);
    EXPECT_EQ(si.posInstrData, nullptr);
    // Closing an already closed board still succeeds.
    EXPECT_EQ(pi_hbdmi_close(&si), 0);
    double mm = 0;
    // After close, reads and init report that no instrument is open.
    EXPECT_EQ(pi_hbdmi_read_pos(&si, 1, 1.0, &mm), ERR_NO_POSITION_INSTR);
    EXPECT_EQ(pi_hbdmi_init(&si), ERR_NO_POSITION_INSTR);
    // Under another instrument type, close refuses and prints its error line.
    si.posInstrType = POSINSTR_TDX77;
    print.clear();
    EXPECT_EQ(pi_hbdmi_close(&si), ERR_INVALID_PARAM);
    EXPECT_EQ(print.text(), "Error closing HBDMI: ERR_INVALID_PARAM\r\n");
    EXPECT_EQ(pi_hbdmi_read_pos(&si, 1, 1.0, &mm), ERR_INVALID_PARAM);
    EXPECT_EQ(pi_hbdmi_read_pos(nullptr, 1, 1.0, &mm), ERR_SYS_INFO_NOT_AVAIL);
    si.posInstrType = POSINSTR_HBDMI;
    // The device was given back: the board opens again.
    EXPECT_EQ(pi_hbdmi_open(&si), 0);
}

// The dispatcher opens and sets up the board at its first reading and
// signs the primary channel's millimetres by the wavelength code.
TEST_F(Hbdmi, ThroughTheDispatcher)
{
    // Nothing is opened beforehand; the dispatcher does it.
    set_config(standard_config);
    si.posInstrWavelength = 24;
    double mm = -1;
    ASSERT_EQ(pi_dmiCtrl_readPos(&si, 19, &mm), 0) << print.text();
    // The board's position starts at 0, so the first reading is 0.
    EXPECT_EQ(mm, 0.0);
    EXPECT_NE(si.posInstrHandle, -1);
    board->set_position(1, 6400);
    ASSERT_EQ(pi_dmiCtrl_readPos(&si, 19, &mm), 0) << print.text();
    // A tolerance is used because the dispatcher computes the value its own way.
    EXPECT_NEAR(mm, -oracle_mm(6400, 1.0), 1e-12);
}

} // namespace
