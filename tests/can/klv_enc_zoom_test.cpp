// The encoded zoom of node 64: firmware check, the set-up sequence, and the
// magnification calibration file with its messages and reload rule.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/matrix.h"
#include "instrument/can/klv_enc_zoom.h"
#include "platform/paths.h"
#include "tests/can/can_node_fixture.h"
#include "tests/support/records.h"

namespace {

using Strings = std::vector<std::string>;

// The zoom record is made on the first call to zoom() and freed in TearDown, so calls made before
// zoom() run with no record at all.
class KlvEncZoom : public pm_test::CanNodeTest {
  protected:
    void TearDown() override { klv_enc_zoom_free(&si); }

    klv_enc_zoom_t* zoom()
    {
        if (si.klvEncZoom == nullptr) {
            EXPECT_EQ(klv_enc_zoom_alloc(&si), 0);
        }
        return si.klvEncZoom;
    }

    // Holds the calibration files and, through ScopedCwd, serves as the working directory, so the
    // default-file lookup starts empty.
    pm_test::TempDir dir;
};

TEST_F(KlvEncZoom, FirmwareFromVersionFourThree)
{
    struct Case {
        std::uint32_t version;
        err_code_t err;
    };
    // The version word holds the major in its upper 16 bits and the minor in its lower 16, so
    // 0x00040003 is 4.3; 4.2 and 3.9 are refused with a message built the same way, while 4.3 and
    // 5.0 pass.
    const Case cases[] = {{0x00040002, ERR_KLV_ENC_ZOOM_FIRMWARE_VERSION_OLD},
                          {0x00030009, ERR_KLV_ENC_ZOOM_FIRMWARE_VERSION_OLD},
                          {0x00040003, 0},
                          {0x00050000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        print.clear();
        ASSERT_TRUE(bus.set_value<std::uint32_t>(64, 0x1018, 3, c.version));
        EXPECT_EQ(klv_enc_zoom_check_firmware(&si), c.err);
        EXPECT_EQ(print.text(), c.err == 0
                                    ? ""
                                    : "KLV encoded zoom firmware version " + std::to_string(c.version >> 16) +
                                          "." + std::to_string(c.version & 0xFFFF) +
                                          " is old; version 4.3 or later is required\n");
    }
}

TEST_F(KlvEncZoom, SetUpSequence)
{
    // No record, or the zoom not enabled: nothing at all.
    EXPECT_EQ(klv_enc_zoom_set_backlash(&si), 0);
    // A record with config 0 sends nothing, the same as the earlier call made with no record.
    zoom()->config = 0;
    EXPECT_EQ(klv_enc_zoom_set_backlash(&si), 0);
    EXPECT_EQ(sent(), Strings{});

    zoom()->config = 1;
    zoom()->wandLim[0] = 10;
    zoom()->wandLim[1] = 0x01000000;
    zoom()->backlash = 300;
    // Firmware 4.3, so the version check inside the sequence passes.
    ASSERT_TRUE(bus.set_value<std::uint32_t>(64, 0x1018, 3, 0x00040003));
    // No calibration file anywhere counts as done.
    pm_test::ScopedCwd cwd(dir.path());
    EXPECT_EQ(klv_enc_zoom_set_backlash(&si), 0);
    // The version read comes first, then 03 to 2002:0, the two wand limits to 607D:1 and 607D:2
    // and the backlash to 2019:0, each as four bytes low first: 10 as 0a 00 00 00, 0x01000000 as
    // 00 00 00 01, 300 as 2c 01 00 00.
    EXPECT_EQ(sent(), (Strings{"R 64 1018:3 (4)", "W 64 2002:0 [03]", "W 64 607D:1 [0a 00 00 00]",
                               "W 64 607D:2 [00 00 00 01]", "W 64 2019:0 [2c 01 00 00]"}));

    // A write fault on the second limit ends the sequence there: the failed write is the last
    // transfer, the backlash is never written, and the error is the zoom's own.
    ASSERT_TRUE(bus.inject_sdo_fault(64, 0x607D, 2, SIM_CAN_WRITE, 1, 0x06090030));
    EXPECT_EQ(klv_enc_zoom_set_backlash(&si), ERR_CAN_SDO_ENC_ZOOM_ERROR);
    Strings steps = sent();
    EXPECT_EQ(steps.back(), "W 64 607D:2 [00 00 00 01]");
}

TEST_F(KlvEncZoom, CalibrationFileMessages)
{
    const std::string good = "position magnification\n100 1.0\n200,1.5\r\n300, 2.0\n";
    struct Case {
        const char* what;
        std::string text;
        err_code_t err;
        std::string message; // after the "Error reading" line
    };
    const Case cases[] = {
        {"three pairs", good, 0, ""},
        {"position order", good + "250 2.5\n", ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE,
         " Position values are not in strictly increasing order. \n Error in line 5: \n  250 2.5 \n"},
        {"magnification order", good + "400 2.0\n", ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE,
         " Magnification values are not in strictly increasing order. \n Error in line 5: \n  400 2.0 \n"},
        {"not two numbers", "h\n1 1\n2;3\n", ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE,
         " Expected two numbers (position and magnification) separated by a comma and/or space. \n"
         " Error in line 3: \n  2;3 \n"},
        {"empty line", "h\n1 1\n\n", ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE,
         " Expected two numbers (position and magnification) separated by a comma and/or space. \n"
         " Error in line 3 \n"},
        {"huge", "h\n1e39 1\n", ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE,
         " Magnitude of number is unreasonable. \n Error in line 2: \n  1e39 1 \n"},
        {"not a number", "h\nnan 1\n", ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE,
         " Magnitude of number is unreasonable. \n Error in line 2: \n  nan 1 \n"},
        {"negative position", "h\n-1 1\n", ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE,
         " Position value is out of range [0,3.40282e+38] \n Error in line 2: \n  -1 1 \n"},
        {"magnification low", "h\n1 0.4\n", ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE,
         " Magnification value is out of range [0.5,6] \n Error in line 2: \n  1 0.4 \n"},
        {"magnification high", "h\n1 6.5\n", ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE,
         " Magnification value is out of range [0.5,6] \n Error in line 2: \n  1 6.5 \n"},
        {"one pair", "h\n1 1\n", ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE,
         " Too few position and magnification value pairs (minimum is 2) \n"},
        {"empty file", "", ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE,
         " Too few position and magnification value pairs (minimum is 2) \n"},
    };
    // Each failing case expects the common "Error reading" line with the path, then its own text;
    // the empty-line case names the line but quotes nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.write("cal.txt", c.text);
        pm_test::OwnedPairs table;
        std::string msg;
        EXPECT_EQ(klv_enc_zoom_read_cal_file(path.c_str(), table.get(), &msg), c.err);
        if (c.err == 0) {
            EXPECT_EQ(msg, "");
            ASSERT_EQ(table->count, 3);
            EXPECT_EQ(table->data[0].a, 100.0f);
            EXPECT_EQ(table->data[0].b, 1.0f);
            EXPECT_EQ(table->data[1].a, 200.0f);
            EXPECT_EQ(table->data[1].b, 1.5f);
            EXPECT_EQ(table->data[2].a, 300.0f);
            EXPECT_EQ(table->data[2].b, 2.0f);
        } else {
            EXPECT_EQ(msg, " Error reading KLV encoded zoom magnification calibration file \"" + path +
                               "\" \n" + c.message);
        }
    }

    // 100 pairs are the most.
    std::string many = "h\n";
    // Magnifications 0.5 + i × 0.05 run from 0.55 to 5.5, in range and strictly increasing, so
    // only the count can fail; the extra pair 101 5.9 keeps both orders and stays under 6, so the
    // 101st pair is the only fault.
    for (int i = 1; i <= 100; ++i)
        many += std::to_string(i) + " " + std::to_string(0.5 + i * 0.05) + "\n";
    pm_test::OwnedPairs table;
    std::string msg;
    EXPECT_EQ(klv_enc_zoom_read_cal_file(dir.write("many.txt", many).c_str(), table.get(), &msg), 0);
    EXPECT_EQ(table->count, 100);
    const std::string path = dir.write("many.txt", many + "101 5.9\n");
    EXPECT_EQ(klv_enc_zoom_read_cal_file(path.c_str(), table.get(), &msg), ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE);
    EXPECT_NE(msg.find("calibration file \"" + path +
                       "\" \n Too many position and magnification value pairs (maximum is 100). \n"),
              std::string::npos);

    // Cleared so the exact comparison below sees only this call's text.
    msg.clear();
    const std::string missing = dir.file("none.txt");
    EXPECT_EQ(klv_enc_zoom_read_cal_file(missing.c_str(), table.get(), &msg),
              ERR_KLV_ENC_ZOOM_CANT_OPEN_CAL_FILE);
    EXPECT_EQ(msg, " Cannot open KLV encoded zoom magnification calibration file \"" + missing + "\" \n");
}

TEST_F(KlvEncZoom, LoadsTheDefaultFileOnlyWhenItChanged)
{
    pm_test::ScopedCwd cwd(dir.path());
    std::string msg;
    // With no configured name and no KLV directory, loading reports "Cannot access" with the
    // relative default name, under the same error code as a failed open.
    EXPECT_EQ(klv_enc_zoom_load_cal(zoom(), &msg), ERR_KLV_ENC_ZOOM_CANT_OPEN_CAL_FILE);
    const std::string name = std::string("KLV") + pf_path_separator() + "ZoomCal.txt";
    EXPECT_EQ(msg, " Cannot access KLV encoded zoom magnification calibration file \"" + name + "\" \n");

    std::filesystem::create_directory(dir.path() / "KLV");
    dir.write(name, "h\n1 1\n2 2\n");
    // msg may be nullptr; loading twice must print the "loaded from" line once, so an unchanged
    // file is not read again.
    EXPECT_EQ(klv_enc_zoom_load_cal(zoom(), nullptr), 0);
    EXPECT_EQ(zoom()->calTable.count, 2);
    EXPECT_EQ(klv_enc_zoom_load_cal(zoom(), nullptr), 0);
    const std::string loaded = "KLV encoded zoom calibration data loaded from file ";
    std::string text = print.text();
    ASSERT_NE(text.find(loaded), std::string::npos);
    EXPECT_EQ(text.find(loaded), text.rfind(loaded));

    // A changed file is read again; a bad one drops the table and the path.
    dir.write(name, "h\n1 1\n2 2\n3 3\n");
    EXPECT_EQ(klv_enc_zoom_load_cal(zoom(), nullptr), 0);
    EXPECT_EQ(zoom()->calTable.count, 3);
    dir.write(name, "h\n1 1\n");
    EXPECT_EQ(klv_enc_zoom_load_cal(zoom(), nullptr), ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE);
    EXPECT_EQ(zoom()->calTable.count, 0);
    EXPECT_EQ(zoom()->calPath, nullptr);

    // The configured name comes before the default one.
    ASSERT_EQ(sb_set_text(&zoom()->calFile, dir.write("mine.txt", "h\n5 1\n6 2\n").c_str()), 0);
    // A first position of 5 can only come from mine.txt, since the default file now holds a single
    // pair.
    EXPECT_EQ(klv_enc_zoom_load_cal(zoom(), nullptr), 0);
    EXPECT_EQ(zoom()->calTable.data[0].a, 5.0f);
}

} // namespace
