/*
 * Tests the motion configuration reader. The keyword table must be sorted, and lookup uppercases
 * the word in place. Axis letters are checked and normalised. Defaults stand for an unconfigured
 * stage, and each bad line fails with a code and the line the message names. A full file shows
 * what the reader stores: COPY duplicates an axis with its converted values, a blank line ends the
 * body, and axes without PID take the system's values. The encoder table is filled entry by entry,
 * with each entry's type and options packed into its words.
 */
#include <cfloat>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "base/errors.h"
#include "motion/mc_config.h"
#include "tests/motion/motion_fixture.h"

namespace {

// read() resets cfg to defaults before parsing, since the reader fills an existing record.
// TearDown releases what the last parse allocated, such as axis_comp strings.
class McConfig : public pm_test::MotionFixture {
  protected:
    void TearDown() override { mc_config_free(&cfg); }
    err_code_t read(const std::string& text)
    {
        mc_config_defaults(&cfg);
        return mc_read_config_file(config(text).c_str(), &cfg);
    }
    mc_config_t cfg{};
};

// Adjacent entries must compare strictly ascending, so duplicates also fail. Lookup ignores case.
// A leading '#' is a comment, and an empty word or a newline is a blank.
TEST(McCfgKeywords, TableIsSortedAndLookUpIgnoresCase)
{
    for (int i = 1; i < mc_cfg_keyword_count; ++i)
        EXPECT_LT(std::strcmp(mc_cfg_keywords[i - 1].text, mc_cfg_keywords[i].text), 0) << mc_cfg_keywords[i].text;
    struct Case {
        const char* word;
        int id;
    } cases[] = {{"axis", 4}, {"Z_RANGE", 44}, {"zstop_dir", 75}, {"1/t", 129}, {"ENC_TABLE", 146},
                 {"#anything", MC_KW_COMMENT}, {"", MC_KW_BLANK}, {"\n", MC_KW_BLANK}, {"AXES", MC_KW_UNKNOWN}};
    for (const Case& c : cases) {
        // The word is copied into a writable buffer because lookup rewrites it in uppercase, as
        // the prog_rate check below shows.
        char word[32];
        std::strcpy(word, c.word);
        EXPECT_EQ(mc_cfg_find_keyword(word), c.id) << c.word;
    }
    char word[] = "prog_rate";
    mc_cfg_find_keyword(word);
    EXPECT_STREQ(word, "PROG_RATE");
    EXPECT_STREQ(mc_cfg_keyword_name(43), "PROG_RATE");
    // Not every id has a name: id 1 gives a null pointer.
    EXPECT_EQ(mc_cfg_keyword_name(1), nullptr);
}

// Accepted letters are written back, with x and p uppercased while r, a and b stay lowercase. A
// rejected q is still uppercased in place, and a rejected '1' is left alone.
TEST(McCfgKeywords, AxisLetters)
{
    struct Case {
        char in;
        bool ok;
        char out;
    } cases[] = {{'x', true, 'X'}, {'r', true, 'r'}, {'a', true, 'a'}, {'b', true, 'b'},
                 {'p', true, 'P'}, {'T', true, 'T'}, {'q', false, 'Q'}, {'1', false, '1'}};
    for (const Case& c : cases) {
        char letter = c.in;
        EXPECT_EQ(mc_cfg_check_axis_letter(&letter), c.ok) << c.in;
        EXPECT_EQ(letter, c.out);
    }
}

// Set by mc_config_defaults alone, with no file read. Axis 2 starts with a prog_accel of 10
// against 50 for axis 1, and axes past 5 have no label.
TEST_F(McConfig, DefaultsAreThoseOfAnUnconfiguredStage)
{
    mc_config_defaults(&cfg);
    EXPECT_STREQ(cfg.name, "default");
    EXPECT_EQ(cfg.divisors[0], 167);
    EXPECT_EQ(cfg.divisors[3], 0);
    EXPECT_EQ(cfg.af_maxdelta, 820);
    EXPECT_EQ(cfg.clock_freq, 0x30);
    EXPECT_EQ(cfg.dac_strobe_word[1], 0x7FFFC0u);
    EXPECT_EQ(cfg.ljoystick[1], -1);
    EXPECT_EQ(cfg.axes[0].flags, 0xE0); // LIMIT_DELAY 4, LIMIT_POL, HOME_DIR
    EXPECT_EQ(cfg.axes[2].prog_accel, 10);
    EXPECT_EQ(cfg.axes[1].prog_accel, 50);
    EXPECT_EQ(cfg.axes[5].label, 'T');
    EXPECT_EQ(cfg.axes[6].label, 0);
    EXPECT_EQ(cfg.home_limit_pos[7], FLT_MAX);
    EXPECT_EQ(cfg.motors[2].prog_accel_full, 10u);
    EXPECT_EQ(cfg.motors[0].comm_flags, (2 << 2) | (2 << 5));
    EXPECT_EQ(cfg.pid[4].slow.p3, 15050);
    EXPECT_EQ(cfg.enc_table[7].word1, 0xC0C000 + 56);
    EXPECT_EQ(cfg.enc_table[8].type, 0);
}

// Each kind of bad line: its code, and the line the message names.
TEST_F(McConfig, BadLinesFailWithTheirCodeAndLine)
{
    struct Case {
        const char* text;
        err_code_t code;
        int line;
    } cases[] = {
        {"CONFIG s 1 2\n", ERR_PREMATURE_EOF, 2},
        {"AXIS\n", ERR_CORRUPT_DATA_FILE, 1},
        {"AXIS 8\n", ERR_PARAM_OUT_OF_RANGE, 1},
        {"AXIS 0\nNOSUCH 1\n", ERR_CORRUPT_DATA_FILE, 2},
        {"AXIS 0\nPROG_RATE\n", ERR_CORRUPT_DATA_FILE, 2},
        {"AXIS 0\nPROG_RATE 0\n", ERR_PARAM_OUT_OF_RANGE, 2},
        {"AXIS 0\nAXIS 1\nAXIS 0\n", ERR_CORRUPT_DATA_FILE, 3},
        {"AXIS 0\nCOPY 1\n", ERR_CORRUPT_DATA_FILE, 2},
        {"AXIS 0\nCOPY 9\n", ERR_PARAM_OUT_OF_RANGE, 2},
        {"AXIS 0\nENC_STEPS 0.04 MICRONS\n", ERR_PARAM_OUT_OF_RANGE, 2},
        {"AXIS 0\nENC_STEPS 1 FURLONG\n", ERR_INVALID_PARAM, 2},
        {"AXIS 0\nJOYSTICK UP\n", ERR_INVALID_PARAM, 2},
        {"AXIS 0\nNAME Q\n", ERR_INVALID_PARAM, 2},
        {"AXIS 0\nTRAVEL 0 2 1\n", ERR_INVALID_PARAM, 2},
        {"AXIS 0\nHBDMI Z 1\n", ERR_CORRUPT_DATA_FILE, 2},
        {"AXIS 0\nPID_PROP_GAIN FAST 8388608\n", ERR_PARAM_OUT_OF_RANGE, 2},
        {"AXIS 0\nPID_N1 MEDIUM 1\n", ERR_CORRUPT_DATA_FILE, 2},
        {"AXIS 0\nAF_AVERAGES 0\n", ERR_PARAM_OUT_OF_RANGE, 2},
        {"AXIS 0\nAF_MAXDELTA 5000\n", ERR_PARAM_OUT_OF_RANGE, 2},
        {"AXIS 0\nAF_SCALAR 0\n", ERR_PARAM_OUT_OF_RANGE, 2},
        {"AXIS 0\nCONFIG sixteen-letters-x 1 0\n", ERR_PARAM_OUT_OF_RANGE, 2},
        {"AXIS 0\nSTEPS_PER_REV 99999999999999999999\n", ERR_PARAM_OUT_OF_RANGE, 2},
        // Finish checks, named with the line count at the end of the body.
        {"AXIS 2\nNAME Z\nHOME_TYPE 1\n\nGOT_LIMITS 1\n", ERR_CORRUPT_DATA_FILE, 4},
        {"AXIS 2\nNAME Z\nHOME_TYPE 1\n", ERR_CORRUPT_DATA_FILE, 4},
        {"AXIS 0\nNAME P\nGOT_AXIS 1\nGOT_ENCODER 1\n", ERR_CORRUPT_DATA_FILE, 5},
        {"AXIS 0\nNAME R\nGOT_LIMITS 1\nHOME_TYPE 3\n", ERR_CORRUPT_DATA_FILE, 5},
        {"AXIS 0\nHOME_TYPE 4\nGOT_LIMITS 1\n", ERR_CORRUPT_DATA_FILE, 4},
        {"AXIS 0\nENC_AXIS_NUM 1\n", ERR_CORRUPT_DATA_FILE, 3},
        {"AXIS 0\nENC_AXIS_NUM 1\nAXIS 1\nHOME_TYPE 5\n", ERR_CORRUPT_DATA_FILE, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Frees the previous case's allocations before read() overwrites the record with defaults.
        mc_config_free(&cfg);
        print.clear();
        EXPECT_EQ(read(c.text), c.code);
        EXPECT_NE(print.text().find(std::string("-***- ") + err_name(c.code) + " in Line " + std::to_string(c.line) +
                                    " of configuration file -***-\n"),
                  std::string::npos)
            << print.text();
    }
}

// A file that cannot be opened gets its own message naming the path, with no line number.
TEST_F(McConfig, MissingFileIsReportedWithoutALine)
{
    mc_config_defaults(&cfg);
    std::string path = dir.file("absent.cfg");
    EXPECT_EQ(mc_read_config_file(path.c_str(), &cfg), ERR_CANT_OPEN_FILE);
    EXPECT_NE(print.text().find("-***- ERROR: Can't open file " + path + " -***-\n"), std::string::npos);
    EXPECT_EQ(print.text().find("in Line"), std::string::npos);
}

// The CONFIG before the first AXIS is ignored. Keywords and values are accepted in any case and
// with CRLF endings, and LEFT_H needs no value. The blank line ends the body.
TEST_F(McConfig, AFullFileIsStoredWithItsConversions)
{
    ASSERT_EQ(read("CONFIG ignored 9 9\n"
                   "axis 0\r\n"
                   "CONFIG stage-7 3 2\n"
                   "name x\n"
                   "GOT_AXIS 1\n"
                   "GOT_LIMITS 1\n"
                   "HOME_TYPE 1\n"
                   "PITCH_GEARRATIO 2 REVS_PER_MM\n"
                   "PROG_RATE 20000\n"
                   "PROG_ACCEL 300\n"
                   "MOTOR_NUM 2\n"
                   "LIMIT_DELAY 2\n"
                   "DEADBAND_SIZE 1.5\n"
                   "PID_PROP_GAIN slow -12\n"
                   "AXIS_GROUP 3\n"
                   "# a comment line\n"
                   "LEFT_H\n"
                   "AXIS 1\n"
                   "COPY 0\n"
                   "NAME r\n"
                   "MOTOR_NUM 3\n"
                   "AXIS_GROUP 3\n"
                   "AXIS 4\n"
                   "NAME T\n"
                   "HBDMI y 7\n"
                   "LJOYSTICK -2 5\n"
                   "\n"
                   "AXIS 5\n"),
              0)
        << print.text();
    // The name and numbers come from the CONFIG inside the body, not the one before it.
    EXPECT_STREQ(cfg.name, "stage-7");
    EXPECT_EQ(cfg.major, 3);
    EXPECT_EQ(cfg.minor, 2);
    EXPECT_EQ(cfg.axes[0].label, 'X');
    EXPECT_EQ(cfg.axes[1].label, 'r');
    // PITCH_GEARRATIO 2 REVS_PER_MM is stored as 2 × 25.4 = 50.8, and COPY carries the converted
    // value.
    EXPECT_FLOAT_EQ(cfg.pitch[0], 50.8f);
    EXPECT_FLOAT_EQ(cfg.pitch[1], 50.8f); // the copy converts too
    EXPECT_EQ(cfg.motors[0].prog_rate_full, 20000u);
    EXPECT_EQ(cfg.axes[0].prog_rate, 0);
    EXPECT_EQ(cfg.axes[1].prog_accel, 300);
    EXPECT_EQ(cfg.axes[0].flags & MC_CFG_LIMIT_DELAY_MASK, 2 << MC_CFG_LIMIT_DELAY_SHIFT);
    EXPECT_EQ(cfg.motors[0].deadband_size, 24);
    EXPECT_EQ(cfg.pid[0].slow.p1, -12);
    EXPECT_EQ(cfg.pid[1].slow.p1, -12);
    // The addresses follow each axis's own motor number, not the copied one.
    EXPECT_EQ(cfg.motors[0].command_output_address, 0xBFFCu + 16);
    EXPECT_EQ(cfg.motors[1].command_output_address, 0xBFFCu + 24);
    EXPECT_EQ(cfg.motors[1].commutation_pos_addr, 0xBFF9u + 24);
    EXPECT_EQ(cfg.motors[1].motor_num, 3);
    // Groups: axes 0 and 1 share 3, the others keep the default group.
    EXPECT_EQ(cfg.motors[0].axis_group, 1);
    EXPECT_EQ(cfg.motors[1].axis_group, 1);
    EXPECT_EQ(cfg.motors[2].axis_group, 3);
    EXPECT_EQ(cfg.motors[7].axis_group, 3);
    EXPECT_EQ(cfg.hbdmi_y, 1);
    EXPECT_EQ(cfg.ljoystick[0], -2);
    EXPECT_EQ(cfg.ljoystick[1], 5);
    // The blank line ended the body: axis 5 was never read.
    EXPECT_EQ(cfg.axes[5].flags & MC_CFG_GOT_AXIS, 0);
}

// Defaults give ljoystick[1] -1, yet the reader sets it to 2 when the file names no LJOYSTICK.
TEST_F(McConfig, ReaderStartsTheJoysticksOfItsOwn)
{
    ASSERT_EQ(read("AXIS 0\n"), 0);
    EXPECT_EQ(cfg.ljoystick[0], -1);
    EXPECT_EQ(cfg.ljoystick[1], 2);
}

// Axis 2, named Z with no PID lines, takes the system's pidVals[7], while axis 3 keeps the gain it
// was given. X picks up axisComp[5], and Z gets no compensation file.
TEST_F(McConfig, AxesWithoutPidTakeTheSystemsDefaults)
{
    ASSERT_EQ(sys_alloc_pid_vals(&sysinfo[0], 7), 0); // Z
    sysinfo[0].pidVals[7]->fast.p1 = 4242;
    ASSERT_EQ(sb_set_text(&sysinfo[0].axisComp[5], "x-comp.dat"), 0); // X
    ASSERT_EQ(read("AXIS 0\nNAME X\nAXIS 2\nNAME Z\nAXIS 3\nNAME Z\nPID_PROP_GAIN FAST 5\n"), 0);
    EXPECT_EQ(cfg.pid[2].fast.p1, 4242);
    EXPECT_EQ(cfg.pid[3].fast.p1, 5);
    ASSERT_NE(cfg.axis_comp[0], nullptr);
    EXPECT_STREQ(cfg.axis_comp[0], "x-comp.dat");
    EXPECT_EQ(cfg.axis_comp[2], nullptr);
}

TEST_F(McConfig, EncoderTableLinesFillEntriesInTurn)
{
    // Lower case and leading spaces are accepted. Entry n defaults to base + 8n, so entry 1 is
    // 0xC0BFF8 + 8 and entry 2 (1/T, method byte 0x01) is 0xBFF8 + 16 + 0x10000.
    std::string text = "AXIS 0\nenc_table INCREMENTAL\n  ENC_TABLE 1/T SUM 1\nENC_TABLE PARALLEL_POS X ADDR 0x1234 SIZE 12\n";
    ASSERT_EQ(read(text), 0) << print.text();
    EXPECT_EQ(cfg.enc_table[0].word1, 0xC0BFF8 + 8);
    EXPECT_EQ(cfg.enc_table[1].word1, 0xBFF8 + 16 + 0x10000);
    EXPECT_EQ(cfg.enc_table[2].type, 6);
    EXPECT_EQ(cfg.enc_table[2].word1, 0x601234);
    EXPECT_EQ(cfg.enc_table[2].word2, 0xFFF);
    EXPECT_EQ(cfg.enc_table[3].type, 0);

    // Seventeen entries exceed the sixteen the table takes, so the reader fails with a message.
    std::string many = "AXIS 0\n";
    for (int i = 0; i < 17; ++i)
        many += "ENC_TABLE INCREMENTAL\n";
    mc_config_free(&cfg);
    print.clear();
    EXPECT_EQ(read(many), ERR_CORRUPT_DATA_FILE);
    EXPECT_NE(print.text().find("Too many encoder table entries.\n"), std::string::npos);
    EXPECT_EQ(cfg.enc_table[16].type, 0); // the spare entry ends the sixteen
}

TEST(McCfgEncEntry, TypesOptionsAndTheirErrors)
{
    // Each case parses one entry. number is the entry's position: it sets default addresses and
    // decides the odd-number rule for PARALLEL_BIT. On success it gives type, the count of words
    // used and the words.
    struct Case {
        int number;
        const char* text;
        err_code_t code;
        std::int32_t type, words, word1, word2, word3;
        const char* message;
    } cases[] = {
        {3, "PARALLEL_POS X ADDR 0x1234 SIZE 12", 0, 6, 2, 0x601234, 0xFFF, 0, ""},
        {3, "parallel_pos y addr 0x10 size 24 shift 1", 0, 6, 2, 0x280010, 0xFFFFFF, 0, ""},
        {1, "FILTERED_PARALLEL_POS X ADDR 1 SIZE 4 FILTER 7", 0, 7, 3, 0x700001, 15, 7, ""},
        {4, "ADC_REGISTER SIGNED 1", 0, 4, 1, 0x18C006 + 9, 0, 0, ""},
        {2, "INTEGRATED_ANALOG BIAS 3 # comment ADDR 1", 0, 5, 2, 0x50C006 + 1, 768, 0, ""},
        {5, "TIME_BASED ADDR 010 SCALE 5 UNKNOWN 4", 0, 8, 2, 0x400008, 5, 0, ""},
        {5, "EXPONENTIAL ADDR 2 MAX_CHANGE 9 FILTER 3", 0, 9, 3, 0xD00002, 9, 3, ""},
        {3, "PARALLEL_BIT", 0, 2, 1, 0x80BFF8 + 24, 0, 0, ""},
        // ADDR keeps the method byte of every type and replaces the address.
        {4, "1/T ADDR 0x20 SUM 1", 0, 1, 1, 0x10020, 0, 0, ""},
        {3, "PARALLEL_BIT ADDR 0x77", 0, 2, 1, 0x800077, 0, 0, ""},
        {1, "INCREMENTAL ADDR 010", 0, 3, 1, 0xC00008, 0, 0, ""},
        {2, "ADC_REGISTER ADDR 0xABCD SIGNED 1", 0, 4, 1, 0x18ABCD, 0, 0, ""},
        {5, "INTEGRATED_ANALOG ADDR 0x1234 BIAS 1", 0, 5, 2, 0x501234, 256, 0, ""},
        {1, "INCREMENTAL ADDR 0x10000", ERR_CORRUPT_DATA_FILE, 0, 0, 0, 0, 0,
         "Expected an Unsigned 16-Bit integer value for ADDR\n"},
        {2, "PARALLEL_BIT", ERR_CORRUPT_DATA_FILE, 0, 0, 0, 0, 0, "PARALLEL_BIT must be on an ODD encoder.\n"},
        {1, "SPIRAL", ERR_INVALID_PARAM, 0, 0, 0, 0, 0, "Invalid encoder type: SPIRAL\n"},
        {1, "PARALLEL_POS ADDR 1", ERR_CORRUPT_DATA_FILE, 0, 0, 0, 0, 0, "Expected an X or Y after PARALLEL_POS.\n"},
        {1, "PARALLEL_POS X ADDR", ERR_CORRUPT_DATA_FILE, 0, 0, 0, 0, 0, "Expected a value for ADDR.\n"},
        {1, "PARALLEL_POS X ADDR 0x10000", ERR_CORRUPT_DATA_FILE, 0, 0, 0, 0, 0,
         "Expected an Unsigned 16-Bit integer value for ADDR\n"},
        {1, "PARALLEL_POS X SIZE 25", ERR_PARAM_OUT_OF_RANGE, 0, 0, 0, 0, 0, "Invalid size value.\n"},
        {1, "PARALLEL_POS X ADDR 0x1234", ERR_CORRUPT_DATA_FILE, 0, 0, 0, 0, 0,
         "Missing required information for PARALLEL_POS: SIZE\n"},
        {1, "EXPONENTIAL", ERR_CORRUPT_DATA_FILE, 0, 0, 0, 0, 0,
         "Missing required information for EXPONENTIAL: ADDR, MAX_CHANGE, FILTER\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        pm_test::PrintCapture print;
        // Only the entry number is set beforehand; the parse fills the rest.
        mc_enc_entry_t e{c.number, 0, 0, 0, 0, 0};
        ASSERT_EQ(mc_cfg_parse_enc_entry(&e, c.text), c.code);
        EXPECT_EQ(print.text(), c.message);
        // A failed parse makes no promise about the fields, so only code and message are compared.
        if (c.code != 0)
            continue;
        EXPECT_EQ(e.type, c.type);
        EXPECT_EQ(e.words, c.words);
        EXPECT_EQ(e.word1, c.word1);
        EXPECT_EQ(e.word2, c.word2);
        EXPECT_EQ(e.word3, c.word3);
    }
}

} // namespace
