// The HBDMI configuration file reader with every statement and message, and
// the exact diagnostic texts of the board.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "position/hbdmi_config.h"
#include "tests/support/support.h"

namespace {

class HbdmiConfig : public ::testing::Test {
  protected:
    // Reads the text as a configuration file; the message comes back in text.
    err_code_t read(const std::string& text, std::string* message)
    {
        // The file is written again under the same name on every call, so path names the file just
        // read and the expected messages can quote it.
        path = dir.write("hbdmi.cfg", text);
        char buffer[HBDMI_CONFIG_MSG_SIZE];
        // Because the buffer is pre-filled with 'x', the text only ends where the reader puts a
        // terminator. The empty message expected on success therefore shows that the reader wrote
        // one.
        std::memset(buffer, 'x', sizeof buffer);
        err_code_t err = hbdmi_read_config(path.c_str(), &config, buffer);
        *message = buffer;
        return err;
    }

    pm_test::TempDir dir;
    std::string path;
    hbdmi_config_t config{};
};

TEST_F(HbdmiConfig, ErrorsNameTheFileTheReasonAndTheLine)
{
    // The line is 101 characters plus the newline, one more than the 100 the reader allows.
    const std::string long_line = std::string(101, 'a') + "\n";
    // The cases show two line endings. The reader's own checks end in CR LF. The number and string
    // parse messages put a bare newline between the problem and its expected form and after that
    // form.
    struct Case {
        const char* what;
        std::string text;
        std::string detail; // then the line report
        std::string line_report;
    };
    const Case cases[] = {
        {"channel before version", "Channel 1 0 0 0 1 2 3 1.0 Z\n",
         "The first non-comment line must be a Version statement.\r\n",
         "Error in line 1:\r\n  Channel 1 0 0 0 1 2 3 1.0 Z\n"},
        {"unknown word before version", "# x\nFoo\n",
         "The first non-comment line must be a Version statement.\r\n", "Error in line 2:\r\n  Foo\n"},
        {"version 4", "Version 4\n", "This program requires a version 2 or 3 configuration file.\r\n",
         "Error in line 1:\r\n  Version 4\n"},
        {"version not a number", "Version two\n",
         "Not a number.\nExpected 'version number' an integer value in the range [0,99]\n",
         "Error in line 1:\r\n  Version two\n"},
        {"later version checked again", "Version 2\nVersion 1\n",
         "This program requires a version 2 or 3 configuration file.\r\n",
         "Error in line 2:\r\n  Version 1\n"},
        {"average channel 4", "Version 3\nAvgChannels 1 4\n", "Invalid channel number 4.\r\n",
         "Error in line 2:\r\n  AvgChannels 1 4\n"},
        {"average channel 0", "Version 3\nAvgChannels 0\n", "Invalid channel number 0.\r\n",
         "Error in line 2:\r\n  AvgChannels 0\n"},
        {"over-long line 7", "# 1\n#2\n\nVersion 2\n\t\n#\n" + long_line,
         "Line longer than 100 characters\r\n", "Error in line 7\r\n"},
        {"label of 11", "Version 3\nChannel 1 0 0 0 1 2 3 1.0 ABCDEFGHIJK\n",
         "String longer than maximum of 10 characters.\nExpected label, a string of up to 10 characters\n",
         "Error in line 2:\r\n  Channel 1 0 0 0 1 2 3 1.0 ABCDEFGHIJK\n"},
        {"channel 4", "Version 3\nChannel 4 0 0 0 1 2 3 1.0 Z\n",
         "Number out of range.\nExpected 'channel ID' an integer value in the range [1,3]\n",
         "Error in line 2:\r\n  Channel 4 0 0 0 1 2 3 1.0 Z\n"},
        {"missing value", "Version 3\nChannel 2 0\n",
         "Missing number.\nExpected 'output type' an integer value in the range [0,1]\n",
         "Error in line 2:\r\n  Channel 2 0\n"},
        {"filter 8", "Version 3\nChannel 2 0 0 0 0 8 0 1 Z\n",
         "Number out of range.\nExpected 'filter cutoff frequency' an integer value in the range [0,7]\n",
         "Error in line 2:\r\n  Channel 2 0 0 0 0 8 0 1 Z\n"},
        {"scale 100", "Version 3\nChannel 2 0 0 0 0 0 0 100 Z\n",
         "Number out of range.\nExpected 'scale factor' a floating point value in the range [-99,99]\n",
         "Error in line 2:\r\n  Channel 2 0 0 0 0 0 0 100 Z\n"},
        {"no label", "Version 3\nChannel 2 0 0 0 0 0 0 1\n",
         "Missing string.\nExpected label, a string of up to 10 characters\n",
         "Error in line 2:\r\n  Channel 2 0 0 0 0 0 0 1\n"},
        {"unrecognized", "Version 3\nAverage " + std::string(50, 'w') + "\n",
         "Unrecognized token \"Average\"\r\n",
         "Error in line 2:\r\n  Average " + std::string(50, 'w') + "\n"},
        {"unrecognized, cut to 40", "Version 3\n" + std::string(60, 'k') + "\n",
         "Unrecognized token \"" + std::string(40, 'k') + "\"\r\n",
         "Error in line 2:\r\n  " + std::string(60, 'k') + "\n"},
    };
    // Every case must fail with ERR_HBDMI_CONFIG, whatever the statement.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string message;
        EXPECT_EQ(read(c.text, &message), ERR_HBDMI_CONFIG);
        // The message always starts with the file's quoted path, then the detail, then the line
        // report.
        EXPECT_EQ(message,
                  "Error reading HBDMI configuration file \"" + path + "\"\r\n" + c.detail + c.line_report);
    }
}

TEST_F(HbdmiConfig, AcceptedFilesAndWhatTheyFill)
{
    // Filling config with 0xAB first makes any field the reader leaves alone stand out, as the
    // setupWord check at the end relies on.
    std::memset(&config, 0xAB, sizeof config);
    std::string message;
    // The file accepts the keyword in any case, a tab as the separator and a CR LF ending. A
    // comment of 99 characters plus the newline stays under the limit. The final line has no
    // newline, and a second Version statement passes because 2 is allowed.
    ASSERT_EQ(read("# channels of the Z stage\n"
                   "\n"
                   "VERSION 3\n"
                   "Channel 2 1 1 1 3 7 2 -2.5 Second\n"
                   "channel\t1 0 0 0 1 2 3 1.0 Z\r\n"
                   "Channel 3 0 1 0 0 4 0 0.5 Third\n"
                   "DiagOpts 1 2 x 9\n"
                   "AvgChannels 1 3\n"
                   "#" +
                       std::string(98, '-') +
                       "\n"
                       "Version 2",
                   &message),
              0);
    EXPECT_EQ(message, "");
    const hbdmi_settings_t& cfg = config.cfg;
    // Options 1 and 2 give bits 0x1 and 0x2. The word x ends the list, so the 9 after it adds
    // nothing.
    EXPECT_EQ(cfg.diagOpts, 0x3);
    // AvgChannels sets averaging to 1 and marks channels 1 and 3 as averaged.
    EXPECT_EQ(cfg.averaging, 1);
    // Channel 2 comes first but is disabled.
    EXPECT_EQ(cfg.primaryChanId, 1);
    struct Expected {
        int id, disabled, averaged, output, polarity, resolution, filter, rate;
        double scale;
        const char* label;
    };
    // Rows follow the channel id, not file order: the Channel 2 line, written first, lands in
    // chan[1]. The averaged flag comes from AvgChannels. The Channel statement's fields run id,
    // disabled, output, polarity, resolution, filter, rate, scale, label.
    const Expected expected[] = {
        {1, 0, 1, 0, 0, 1, 2, 3, 1.0, "Z"},
        {2, 1, 0, 1, 1, 3, 7, 2, -2.5, "Second"},
        {3, 0, 1, 1, 0, 0, 4, 0, 0.5, "Third"},
    };
    for (int i = 0; i < HBDMI_CHANNELS; ++i) {
        SCOPED_TRACE(i + 1);
        const hbdmi_channel_cfg_t& c = cfg.chan[i];
        const Expected& e = expected[i];
        EXPECT_EQ(c.chanId, e.id);
        EXPECT_EQ(c.disabled, e.disabled);
        EXPECT_EQ(c.averaged, e.averaged);
        EXPECT_EQ(c.outputType, e.output);
        EXPECT_EQ(c.polarity, e.polarity);
        EXPECT_EQ(c.resolution, e.resolution);
        EXPECT_EQ(c.filterCutoff, e.filter);
        EXPECT_EQ(c.dataRate, e.rate);
        // Exact comparison works because -2.5, 1.0 and 0.5 are exact in binary.
        EXPECT_EQ(c.scaleFactor, e.scale);
        EXPECT_STREQ(c.label, e.label);
    }
    // The rest of the board data is not the reader's.
    EXPECT_EQ(config.setupWord[0], 0xABAB);
}

TEST_F(HbdmiConfig, DiagOptsEndAtTheFlagWordsWidth)
{
    std::string message;
    // In the first statement, 0 sets no bit and does not end the list, and 32 sets bit 31. The
    // second statement's 4 adds 0x8 to that word rather than replacing it. Together they give
    // 0x80000008.
    ASSERT_EQ(read("Version 3\nDiagOpts 0 32 33 1\nDiagOpts 4\n", &message), 0);
    // 33 has no bit: it ends the list as a word that is no option would.
    EXPECT_EQ(static_cast<std::uint32_t>(config.cfg.diagOpts), 0x80000008u);
    // Without an AvgChannels statement, averaging stays 0.
    EXPECT_EQ(config.cfg.averaging, 0);
}

TEST_F(HbdmiConfig, ArgumentsAndOpenFailures)
{
    // The buffer starts as "old", so the next check shows that a refused call clears the message.
    char message[HBDMI_CONFIG_MSG_SIZE] = "old";
    EXPECT_EQ(hbdmi_read_config(nullptr, &config, message), ERR_INVALID_PARAM);
    EXPECT_STREQ(message, "");
    // An empty path is refused like a null one, as is a null config.
    EXPECT_EQ(hbdmi_read_config("", &config, message), ERR_INVALID_PARAM);
    EXPECT_EQ(hbdmi_read_config("x.cfg", nullptr, message), ERR_INVALID_PARAM);

    // The file is never written, so the open fails.
    std::string missing = dir.file("missing.cfg");
    EXPECT_EQ(hbdmi_read_config(missing.c_str(), &config, message), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(std::string(message), "Cannot open HBDMI configuration file \"" + missing + "\"\r\n");

    // However long the path, the message stays in its room.
    std::string deep = dir.file(std::string(3000, 'p'));
    // The heap block is exactly HBDMI_CONFIG_MSG_SIZE bytes, so the message has no slack beyond
    // its room.
    auto room = std::make_unique<char[]>(HBDMI_CONFIG_MSG_SIZE);
    EXPECT_EQ(hbdmi_read_config(deep.c_str(), &config, room.get()), ERR_CANT_OPEN_FILE);
    // The path is cut so the text fills the room minus the terminator.
    EXPECT_EQ(std::strlen(room.get()), static_cast<std::size_t>(HBDMI_CONFIG_MSG_SIZE - 1));
    EXPECT_EQ(std::string(room.get()).rfind("Cannot open HBDMI configuration file \"", 0), 0u);
}

// Shared by the text tests. Channel 3 keeps id 0 and an empty label, so the formatted output of an
// unfilled channel is fixed too.
hbdmi_config_t sample_config()
{
    hbdmi_config_t c{};
    c.cfg.diagOpts = 0x3 | 0x100 | 0x200; // options 1, 2, 9 and 10
    c.cfg.primaryChanId = 1;
    c.cfg.chan[0] = {1, 0, 1, 0, 0, 1, 2, 3, 1.0, "Z"};
    c.cfg.chan[1] = {2, 1, 0, 1, 1, 3, 7, 2, -2.5, "Second"};
    c.cfg.chan[2] = {0, 0, 0, 0, 0, 0, 0, 0, 0.125, ""};
    return c;
}

TEST(HbdmiTexts, ConfigurationText)
{
    hbdmi_config_t c = sample_config();
    char text[HBDMI_LOG_ROOM];
    ASSERT_TRUE(hbdmi_format_config(&c, text, sizeof text));
    // Option 10 (0x200) is absent from the Diag Opts line, which lists only options up to 9. A
    // scale of 1.0 prints as 1 and 0.125 prints in full.
    EXPECT_EQ(std::string(text), "HBDMI configuration:\r\n"
                                 "  Diag Opts     = 1 2 9\r\n"
                                 "  Prim Chan ID  = 1\r\n"
                                 "Channel 1:\r\n"
                                 "  Chan ID       = 1\r\n"
                                 "  Disabled      = 0\r\n"
                                 "  Output Type   = 0\r\n"
                                 "  Polarity      = 0\r\n"
                                 "  Resolution    = 1\r\n"
                                 "  Filt Cut Freq = 2\r\n"
                                 "  Nom Data Rate = 3\r\n"
                                 "  Scale Factor  = 1\r\n"
                                 "  Label         = \"Z\"\r\n"
                                 "Channel 2:\r\n"
                                 "  Chan ID       = 2\r\n"
                                 "  Disabled      = 1\r\n"
                                 "  Output Type   = 1\r\n"
                                 "  Polarity      = 1\r\n"
                                 "  Resolution    = 3\r\n"
                                 "  Filt Cut Freq = 7\r\n"
                                 "  Nom Data Rate = 2\r\n"
                                 "  Scale Factor  = -2.5\r\n"
                                 "  Label         = \"Second\"\r\n"
                                 "Channel 3:\r\n"
                                 "  Chan ID       = 0\r\n"
                                 "  Disabled      = 0\r\n"
                                 "  Output Type   = 0\r\n"
                                 "  Polarity      = 0\r\n"
                                 "  Resolution    = 0\r\n"
                                 "  Filt Cut Freq = 0\r\n"
                                 "  Nom Data Rate = 0\r\n"
                                 "  Scale Factor  = 0.125\r\n"
                                 "  Label         = \"\"\r\n");

    // Only options above 9: none is listed.
    c.cfg.diagOpts = 0x400;
    ASSERT_TRUE(hbdmi_format_config(&c, text, sizeof text));
    // An empty option list prints as 0.
    EXPECT_NE(std::string(text).find("  Diag Opts     = 0\r\n"), std::string::npos);
}

TEST(HbdmiTexts, StatusTexts)
{
    // There are seven flags, printed one per line in the order shown, each as its 0 or 1.
    const std::uint8_t flags[HBDMI_GS_FLAGS] = {0, 1, 0, 1, 1, 0, 1};
    char text[HBDMI_LOG_ROOM];
    ASSERT_TRUE(hbdmi_format_general_status(flags, text, sizeof text));
    EXPECT_EQ(std::string(text), "  Int Pending     = 0\r\n"
                                 "  DLL0 Locked     = 1\r\n"
                                 "  DLL1 Locked     = 0\r\n"
                                 "  PLL Locked      = 1\r\n"
                                 "  Ref Present     = 1\r\n"
                                 "  PLL Error       = 0\r\n"
                                 "  Meas Error      = 1\r\n");

    const hbdmi_chan_status_t status{3, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1};
    const std::string lines = "  Chan ID         = 3\r\n"
                              "  Disabled        = 1\r\n"
                              "  PLL Error       = 1\r\n"
                              "  Velocity Error  = 0\r\n"
                              "  Filter Overflow = 1\r\n"
                              "  Glitch Detected = 0\r\n"
                              "  Meas Sig Lost   = 1\r\n"
                              "  Ref Sig Lost    = 0\r\n"
                              "  Phase Overflow  = 1\r\n";
    // A null strength pointer leaves out the Sig Strength line.
    ASSERT_TRUE(hbdmi_format_channel_status(&status, nullptr, text, sizeof text));
    EXPECT_EQ(std::string(text), lines);
    const std::uint16_t strength = 65535;
    // With a pointer the strength line is appended, and 65535 prints unsigned in full.
    ASSERT_TRUE(hbdmi_format_channel_status(&status, &strength, text, sizeof text));
    EXPECT_EQ(std::string(text), lines + "  Sig Strength    = 65535\r\n");
}

TEST(HbdmiTexts, TextStopsAtTheFirstPieceThatDoesNotFit)
{
    // The eight bytes of room count the terminator.
    char buffer[8] = "zzzzzzz";
    char* position = buffer;
    int room = sizeof buffer;
    // Appending abc leaves 8 - 3 = 5.
    EXPECT_TRUE(hbdmi_append_text("abc", &position, &room));
    EXPECT_EQ(room, 5);
    // defgh needs 6 bytes with its terminator and is refused without writing anything, since the
    // next piece follows abc directly.
    EXPECT_FALSE(hbdmi_append_text("defgh", &position, &room));
    EXPECT_TRUE(hbdmi_append_text("defg", &position, &room));
    // Room 1 is the terminator alone.
    EXPECT_EQ(room, 1);
    EXPECT_STREQ(buffer, "abcdefg");
    // An empty piece fits even at room 1 and changes nothing.
    EXPECT_TRUE(hbdmi_append_text("", &position, &room));
    EXPECT_EQ(room, 1);
    EXPECT_FALSE(hbdmi_append_text("h", &position, &room));
    // A null piece is refused.
    EXPECT_FALSE(hbdmi_append_text(nullptr, &position, &room));

    // The configuration text cut where its next line would not fit.
    hbdmi_config_t c = sample_config();
    // In 30 bytes the 22-character first line fits, leaving 8. The 25-character Diag Opts line
    // does not fit, so formatting keeps the first line terminated and returns false.
    char small[30];
    EXPECT_FALSE(hbdmi_format_config(&c, small, sizeof small));
    EXPECT_STREQ(small, "HBDMI configuration:\r\n");
    // With zero room, formatting fails at once.
    EXPECT_FALSE(hbdmi_format_config(&c, small, 0));
}

TEST(HbdmiTexts, LogFormsWriteTheSameText)
{
    pm_test::TempDir dir;
    std::string path = dir.file("log.txt");
    // Binary mode writes CR LF as is, so the file can equal the formatted strings byte for byte.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    hbdmi_config_t c = sample_config();
    const std::uint8_t flags[HBDMI_GS_FLAGS] = {1, 0, 0, 0, 0, 0, 0};
    const hbdmi_chan_status_t status{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    hbdmi_log_config(f, &c);
    hbdmi_log_general_status(f, flags);
    hbdmi_log_channel_status(f, &status, nullptr);
    std::fclose(f);
    char a[HBDMI_LOG_ROOM], b[HBDMI_LOG_ROOM], d[HBDMI_LOG_ROOM];
    hbdmi_format_config(&c, a, sizeof a);
    hbdmi_format_general_status(flags, b, sizeof b);
    hbdmi_format_channel_status(&status, nullptr, d, sizeof d);
    // Each log form writes exactly the text of its format form, in call order.
    EXPECT_EQ(pm_test::read_file(path), std::string(a) + b + d);
}

} // namespace
