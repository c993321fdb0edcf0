/*
 * Reads calibration texts through sb_readCal and checks the filled sysinfo record, the messages
 * printed through the print hook and the returned error codes. Texts come from the shared
 * fixtures, sometimes with lines dropped or added, or are given inline after a "+" prefix, which
 * sb_readCal takes as the contents instead of a file name. Each case starts from fresh records,
 * since the records are global, and output is often compared whole, so wording, line numbers and
 * message order are part of what is checked. The last case lets a read's allocations fail after a
 * growing budget and requires that no block stay live.
 */
#include <cfloat>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/directories.h"
#include "base/files.h"
#include "config/cal_file.h"
#include "config/cal_lexer.h"
#include "platform/process.h"
#include "tests/config/cal_fixtures.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

namespace {

using pm_test::cal_fixtures;

class CalRead : public pm_test::CalRecordTest {
  protected:
    // Goes through a real file named system.cal in the test folder, so the message heading carries
    // that path.
    err_code_t read(const std::string& text, int index = 0)
    {
        return pm_test::read_cal_text(dir.path().string(), index, text);
    }
    // An unknown name fails the case and returns an empty text, which the read then refuses as
    // lacking its system type.
    const char* fixture(const char* name)
    {
        for (const auto& f : cal_fixtures)
            if (std::strcmp(f.name, name) == 0)
                return f.text;
        ADD_FAILURE() << name;
        return "";
    }
    // Output of the print hook after the line that names the file.
    std::string messages()
    {
        // The heading line ends in a quote and a line feed; when the output starts with that
        // heading, only what follows it is returned, otherwise the whole output.
        std::string t = capture.text();
        std::size_t at = t.find("\"\n");
        return t.rfind("Reading system calibration file", 0) == 0 && at != std::string::npos
                   ? t.substr(at + 2)
                   : t;
    }
    // All cases read into index 0 unless they pass another.
    sysinfo_t& si = sysinfo[0];
};

// get returns double so integer and float fields share one table; comparisons are exact, so values
// held as float are written in float form, such as 3e10f and double(0.1f).
struct FieldCase {
    const char* fixture;
    const char* field;
    std::function<double(const sysinfo_t&)> get;
    double expected;
};

// Fields of every board family; each case names its fixture and field so a failure shows which.
TEST_F(CalRead, FixturesOfEachBoardFamilyFillTheirRecords)
{
    // Worked values: "07 33" gives yyww 733; SleepTimeout 1:30:15 gives 5415 seconds and 5:47:44
    // gives 20864; WGAZeroGagePer 1:2:3:4 gives 93784, that is one day, two hours, three minutes
    // and four seconds; light values in micrometres are stored times 1e-6; wmMaxBuckets in
    // megabytes is stored in bytes, 512 times 1048576; a SdcCal row with only two values leaves
    // the rest at FLT_MAX.
    const FieldCase cases[] = {
        {"YQKL", "unit", [](auto& s) { return s.unit; }, 2},
        {"YQKL", "systemType", [](auto& s) { return s.systemType; }, 7},
        {"YQKL", "yyww", [](auto& s) { return s.yyww; }, 733},
        {"YQKL", "serialNumber", [](auto& s) { return s.serialNumber; }, 4711},
        {"YQKL", "serialR", [](auto& s) { return s.serialR; }, 1},
        {"YQKL", "fgType", [](auto& s) { return s.fgType; }, 2},
        {"YQKL", "fgVersion", [](auto& s) { return s.fgVersion; }, 12},
        {"YQKL", "instrBdType", [](auto& s) { return s.instrBdType; }, 1},
        {"YQKL", "cameraType", [](auto& s) { return s.cameraType; }, 12},
        {"YQKL", "interlaceFlag", [](auto& s) { return s.cameraConfig[0]; }, 1},
        {"YQKL", "cameraConfig[8]", [](auto& s) { return s.cameraConfig[8]; }, 1},
        {"YQKL", "cameraConfig[7]", [](auto& s) { return s.cameraConfig[7]; }, 0},
        {"YQKL", "cameraConfig[4]", [](auto& s) { return s.cameraConfig[4]; }, 2},
        {"YQKL", "bad pixel 3 x", [](auto& s) { return s.badPixel[3].x; }, 0},
        {"YQKL", "bad pixel 2 y", [](auto& s) { return s.badPixel[2].y; }, 484},
        {"YQKL", "bad pixel 4 x", [](auto& s) { return s.badPixel[4].x; }, 0xFFFF},
        {"YQKL", "cameraPll", [](auto& s) { return s.cameraPll; }, 0},
        {"YQKL", "wavelength 1", [](auto& s) { return s.wavelength[1].wavelength; }, 0.55 * 1e-6},
        {"YQKL", "bandwidth 1", [](auto& s) { return s.wavelength[1].bandwidth; }, 0.01 * 1e-6},
        {"YQKL", "preset wavelength 3", [](auto& s) { return s.wavelength[3].wavelength; }, 0.6328 * 1e-6},
        {"YQKL", "block 2 range max", [](auto& s) { return s.llc[1].rangeMax; }, 99},
        {"YQKL", "block 1 config", [](auto& s) { return s.llc[0].config; }, 3},
        {"YQKL", "block 2 config", [](auto& s) { return s.llc[1].config; }, 5},
        {"YQKL", "block 2 avgCurLimit[1]", [](auto& s) { return s.llc[1].avgCurLimit[1]; }, 400},
        {"YQKL", "pifoc gain", [](auto& s) { return s.pifocInfo->gain; }, 1.1},
        {"YQKL", "pifoc beta", [](auto& s) { return s.pifocInfo->beta; }, 0.02},
        {"YQKL", "pifocPolarity", [](auto& s) { return s.pifocPolarity; }, -1},
        {"YQKL", "nMags", [](auto& s) { return s.nMags; }, 3},
        {"YQKL", "cameraTrans[2].dx", [](auto& s) { return s.cameraTrans[2].dx; }, -2047},
        {"YQKL", "scanCal[1]", [](auto& s) { return s.scanCal[1]; }, 1.1},
        {"YQKL", "turret[1]", [](auto& s) { return s.turret[1]; }, 6},
        {"YQKL", "sdcC", [](auto& s) { return s.sdcCal[3].sdcC; }, 3e10f},
        {"YQKL", "sdcH", [](auto& s) { return s.sdcCal[3].sdcH; }, 8.25},
        {"YQKL", "partial row sdcC", [](auto& s) { return s.sdcCal[4].sdcC; }, FLT_MAX},
        {"YQKL", "sleepTimeout", [](auto& s) { return s.sleepTimeout; }, 5415},
        {"KLV", "default block 1 range", [](auto& s) { return s.llc[0].rangeMax; }, 159},
        {"KLV", "ledFreq of block 2", [](auto& s) { return s.llc[1].ledFreq; }, 40000},
        {"KLV", "alignModePct", [](auto& s) { return s.llc[1].alignModePct; }, 37.5},
        {"KLV", "ringSpot", [](auto& s) { return s.ringSpot; }, 1},
        {"KLV", "bpixFlag", [](auto& s) { return s.bpixFlag; }, 1},
        {"KLV", "klv backlash", [](auto& s) { return s.klvEncZoom->backlash; }, -12},
        {"KLV", "nStdMags", [](auto& s) { return s.klvEncZoom->nStdMags; }, 4},
        {"KLV", "encoded p3 absent", [](auto& s) { return s.encodedRadiusScale.p3; }, 0},
        {"KLV", "intf n", [](auto& s) { return s.intfRadiusScale.n; }, 3},
        {"KLV", "xAxisBacklash at single precision", [](auto& s) { return s.xAxisBacklash; }, double(0.1f)},
        {"KLV", "zAxisBacklash", [](auto& s) { return s.zAxisBacklash; }, 0},
        {"KLV", "posInstrType", [](auto& s) { return s.posInstrType; }, 4},
        {"KLV", "pid X both sets", [](auto& s) { return s.pidVals[5]->slow.f[3]; }, -2},
        {"KLV", "pid Y fast", [](auto& s) { return s.pidVals[6]->fast.p1; }, -8388608},
        {"KLV", "pid Y slow", [](auto& s) { return s.pidVals[6]->slow.p5; }, 50},
        {"Pardo", "wavelength", [](auto& s) { return s.wavelength[0].wavelength; }, 10.6 * 1e-6},
        {"Pardo", "default block 1 range", [](auto& s) { return s.llc[0].rangeMax; }, 4095},
        {"Pardo", "llcInstrType", [](auto& s) { return s.llcInstrType; }, 3},
        {"Pardo", "diffDiskFraction", [](auto& s) { return s.diffDiskFraction; }, 2},
        {"KEZ", "fieldCtrl", [](auto& s) { return s.cameraConfig[9]; }, 1},
        {"KEZ", "cameraConfig[1]", [](auto& s) { return s.cameraConfig[1]; }, 15},
        {"KEZ", "given range", [](auto& s) { return s.llc[0].rangeMin; }, 20},
        {"KEZ", "pztid gain", [](auto& s) { return s.pifocInfo->gain; }, 0.928655},
        {"WGA", "sysCoef[3]", [](auto& s) { return s.wgaInfo->sysCoef[3]; }, 9.75},
        {"WGA", "dmiCenter[2].y", [](auto& s) { return s.wgaInfo->dmiCenter[2].y; }, -100},
        {"WGA", "disper[0][9]", [](auto& s) { return s.wgaInfo->disper[0][9]; }, 0.3},
        {"WGA", "avgK0 in the writer's spelling", [](auto& s) { return s.wgaInfo->avgK0[1][1]; }, 20},
        {"WGA", "avgK0 in the reader's spelling", [](auto& s) { return s.wgaInfo->avgK0[2][2]; }, 3},
        {"WGA", "zeroGagePeriod", [](auto& s) { return double(s.wgaInfo->zeroGagePeriod); }, 93784},
        {"WGA", "temperatureTol", [](auto& s) { return s.wgaInfo->temperatureTol; }, 2.5},
        {"WGA", "logKeep", [](auto& s) { return s.wgaInfo->logKeep; }, 1000000},
        {"WGA", "default block 1 range", [](auto& s) { return s.llc[0].rangeMax; }, 3685},
        {"CAN", "mac[1]", [](auto& s) { return s.canInfo->mac[1]; }, 0x1A},
        {"CAN", "mac[5]", [](auto& s) { return s.canInfo->mac[5]; }, 0x80},
        {"CAN", "block 2 range", [](auto& s) { return s.llc[1].rangeMax; }, 4096},
        {"CAN", "expectFocusNdw", [](auto& s) { return s.expectFocusNdw; }, 0},
        {"CAN", "ringSpot", [](auto& s) { return s.ringSpot; }, 1},
        {"CAN", "motorized zoom", [](auto& s) { return s.zoom; }, 2},
        {"CAN", "wmTuneRange max", [](auto& s) { return s.wmTuneRange[1]; }, 2e9},
        {"CAN", "wmTuneRange min", [](auto& s) { return s.wmTuneRange[0]; }, 1e9},
        {"CAN", "wmMaxBuckets bytes", [](auto& s) { return s.wmMaxBuckets[1]; }, 512.0 * 1048576},
        {"CAN", "dynWaveGen code", [](auto& s) { return s.dynWaveGen->code; }, 100},
        {"CAN", "sleepTimeout", [](auto& s) { return s.sleepTimeout; }, 20864},
        {"CAN", "wavelength without preset", [](auto& s) { return s.wavelength[1].wavelength; }, 0},
        {"CAN TH51", "turret kept with a brush motor", [](auto& s) { return s.turret[0]; }, 1},
        {"CAN TH51", "default block 2 range", [](auto& s) { return s.llc[1].rangeMax; }, 100},
        {"NOTNEEDED", "forced range", [](auto& s) { return s.llc[0].rangeMax; }, 800},
        {"NOTNEEDED", "VKS40 preset", [](auto& s) { return s.wavelength[0].wavelength; }, 0.655 * 1e-6},
        {"None", "special type", [](auto& s) { return s.systemType; }, 36},
    };
    // Reading into a fresh record each time keeps one case's values out of the next; a failed read
    // stops the test with the printed output attached.
    for (const FieldCase& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + ": " + c.field);
        pm_test::fresh_record(0);
        ASSERT_EQ(read(fixture(c.fixture)), 0) << capture.text();
        EXPECT_EQ(c.get(si), c.expected);
    }
}

// Text fields: the word NULL leaves a null camera file, quotes keep a space inside a name, and the
// YQKL camera settings print the interlaceFlag notice.
TEST_F(CalRead, FixturesFillTheirTexts)
{
    ASSERT_EQ(read(fixture("YQKL")), 0);
    EXPECT_STREQ(si.instrName, "Bench 4 YQKL");
    EXPECT_STREQ(si.instrComm, "COM3");
    EXPECT_STREQ(si.cameraFile[0], "cam1.cfg");
    EXPECT_EQ(si.cameraFile[1], nullptr);
    EXPECT_STREQ(si.cameraFile[4], "cam 5.cfg");
    EXPECT_STREQ(si.cameraFile[5], "/abs/cam6.cfg");
    EXPECT_NE(si.calFilePath, nullptr);
    // Only that notice may follow the heading; any further message from the YQKL text fails here.
    EXPECT_EQ(messages(), "Setting interlaceFlag to 1\n");

    pm_test::fresh_record(0);
    capture.clear();
    ASSERT_EQ(read(fixture("KLV")), 0);
    // A quoted word keeps its space, as the motion controller kind "Sarno 2" shows.
    EXPECT_STREQ(si.motionCtrlKind, "Sarno 2");
    EXPECT_STREQ(si.posInstrConfig, "hbdmi.cfg");
    EXPECT_STREQ(si.bpixFile, "bad.bpx");
    EXPECT_STREQ(si.axisComp[7], "zcomp.txt");
    EXPECT_STREQ(si.tempSensorPort, "COM7");
    EXPECT_STREQ(si.klvEncZoom->calFile, "zoomcal.txt");
    EXPECT_EQ(messages(), "");

    pm_test::fresh_record(0);
    ASSERT_EQ(read(fixture("Pardo")), 0);
    EXPECT_STREQ(si.rampConfigFile, "myramps.txt");
    // With no port after LLC Instr PARDO, llcInstrPort stays null.
    EXPECT_EQ(si.llcInstrPort, nullptr);
}

// check may be null; when given, it runs on sysinfo[0] after the statement.
struct StatementCase {
    const char* text;
    err_code_t code;
    const char* message; // after the heading; "" for none
    std::function<bool(const sysinfo_t&)> check;
};

// Single statements applied to a KEZ record; the message is what follows
// the heading, "Error in line 1." included.
TEST_F(CalRead, SingleStatementsStoreTheirValuesOrSayWhyNot)
{
    // Notable rows: an integer too large for 64 bits is reported as the 64-bit maximum; a keyword
    // alone at the end gives ERR_EOF and no message; a failed PidVals or DynWaveGen leaves its
    // sub-record null; an unclosed quote ends the read, so Unit 3 on the next line is never
    // applied; SleepTimeout 0:0:59.5 keeps 59 whole seconds; wmMaxBuckets 2048, which is 2^31
    // bytes, is held at 2147483647; RingSpot is accepted on the KEZ record but ringSpot stays 0.
    const StatementCase cases[] = {
        {"Unit 7", 0, "", [](auto& s) { return s.unit == 7; }},
        {"Unit 8", ERR_SB_CALFILE_VALUE_RANGE, "8 out of range [0,7]\nError in line 1.\n",
         [](auto& s) { return s.unit == 0; }},
        {"Unit -1", ERR_SB_CALFILE_VALUE_RANGE, "-1 out of range [0,7]\nError in line 1.\n", nullptr},
        {"Unit", ERR_EOF, "", nullptr},
        {"Unit x", ERR_SB_CALFILE_SYNTAX, "Error in line 1.\n", nullptr},
        {"unit 99999999999999999999", ERR_SB_CALFILE_VALUE_RANGE,
         "9223372036854775807 out of range [0,7]\nError in line 1.\n", nullptr},
        {"Camera Dark 32767", 0, "", [](auto& s) { return s.cameraDark == 32767; }},
        {"Camera Dark 32768", ERR_SB_CALFILE_VALUE_RANGE, "32768 out of range [0,32767]\nError in line 1.\n",
         nullptr},
        {"Camera Zoom", ERR_SB_CALFILE_SYNTAX, "Unexpected token.\nError in line 1.\n", nullptr},
        {"Camera", ERR_EOF, "Unexpected end-of-file.\n", nullptr},
        {"Camera # comment", ERR_SB_CALFILE_SYNTAX, "Unexpected end-of-line.\nError in line 1.\n", nullptr},
        {"Camera Type Nikon", ERR_SB_CALFILE_SYNTAX, "Unrecognized token \"Nikon\"\nError in line 1.\n",
         nullptr},
        {"Camera Type Custom x", ERR_SB_CALFILE_SYNTAX, "Error in line 1.\n", nullptr},
        {"Camera Config 1 16", ERR_SB_CALFILE_VALUE_RANGE, "16 out of range [0,15]\nError in line 1.\n",
         nullptr},
        {"Camera Bad [1,2] 5", ERR_SB_CALFILE_SYNTAX, "Syntax error.\nError in line 1.\n", nullptr},
        {"Camera Bad [1 2]", ERR_SB_CALFILE_SYNTAX, "Syntax error.\nError in line 1.\n", nullptr},
        {"Camera Bad [701,2]", ERR_SB_CALFILE_VALUE_RANGE, "701 out of range [0,700]\nError in line 1.\n",
         nullptr},
        {"Camera Bpix 1 7file", ERR_SB_CALFILE_SYNTAX, "Expected non-numeric string.\nError in line 1.\n",
         nullptr},
        {"Camera Bpix 0 \"my bad.bpx\"", 0, "",
         [](auto& s) { return std::strcmp(s.bpixFile, "my bad.bpx") == 0; }},
        {"Camera File a b c d e f g", ERR_SB_CALFILE_SYNTAX,
         "Too many camera file names.\nError in line 1.\n", nullptr},
        {"Camera File a 2b", ERR_SB_CALFILE_SYNTAX, "Expected non-numeric string.\nError in line 1.\n",
         nullptr},
        {"Camera Trans 0 1 1", ERR_SB_CALFILE_SYNTAX,
         "A NomMag or SysMag specification must appear\nbefore a Camera Trans specification.\nError in line "
         "1.\n",
         nullptr},
        {"Camera SplitY 2047 10", 0, "",
         [](auto& s) { return s.cameraSplitAxis == 2 && s.cameraSplit[1] == 10; }},
        {"Camera SplitX 0 1", ERR_SB_CALFILE_VALUE_RANGE, "0 out of range [1,2047]\nError in line 1.\n",
         nullptr},
        {"Camera Options 268435455", 0, "", [](auto& s) { return s.cameraOptions == 0x0FFFFFFF; }},
        {"Light Diode", ERR_SB_CALFILE_SYNTAX, "At least one wavelength value required.\nError in line 1.\n",
         nullptr},
        {"Light HeNe", 0, "", [](auto& s) { return s.wavelength[3].wavelength == 0.6328 * 1e-6; }},
        {"Light White 15.5", ERR_SB_CALFILE_VALUE_RANGE, "15.5 out of range [0.1,15]\nError in line 1.\n",
         nullptr},
        {"Light White x", ERR_SB_CALFILE_SYNTAX, "Syntax error.\nError in line 1.\n", nullptr},
        {"Light Laser", ERR_SB_CALFILE_SYNTAX, "Unrecognized token \"Laser\"\nError in line 1.\n", nullptr},
        {"Light Matrox", ERR_SB_CALFILE_SYNTAX, "Unexpected token.\nError in line 1.\n", nullptr},
        {"LLC Target 63", ERR_SB_CALFILE_VALUE_RANGE, "63 out of range [64,255]\nError in line 1.\n",
         nullptr},
        {"LLC Range 1 2 3 4097", ERR_SB_CALFILE_VALUE_RANGE, "4097 out of range [0,4096]\nError in line 1.\n",
         nullptr},
        {"LLC Range 1 2 x", ERR_SB_CALFILE_SYNTAX, "Expected number.\nError in line 1.\n", nullptr},
        {"LLC Instr vesklo", ERR_SB_CALFILE_SYNTAX, "Error in line 1.\n", nullptr},
        {"LLC AlignModePct 100.5", ERR_SB_CALFILE_VALUE_RANGE,
         "100.5 out of range [0,100]\nError in line 1.\n", nullptr},
        {"NomMag 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", ERR_SB_CALFILE_SYNTAX,
         "Too many NomMag or SysMag values.\nError in line 1.\n", nullptr},
        {"Pifoc 1 1 0.004", ERR_SB_CALFILE_VALUE_RANGE,
         "Beta = 0.004 is non-zero and is not in range [0.005,0.1]\nError in line 1.\n", nullptr},
        {"Pifoc 1 2.5", ERR_SB_CALFILE_VALUE_RANGE, "2.5 out of range [0.5,2]\nError in line 1.\n", nullptr},
        {"PztId 100000", ERR_SB_CALFILE_VALUE_RANGE, "100000 out of range [0,99999]\nError in line 1.\n",
         nullptr},
        {"ADC Timer 1", ERR_SB_CALFILE_SYNTAX, "Unrecognized token \"Timer\"\nError in line 1.\n", nullptr},
        {"SdcCal 15", ERR_SB_CALFILE_VALUE_RANGE, "15 out of range [0,14]\nError in line 1.\n", nullptr},
        {"SdcCal 1 2 x", ERR_SB_CALFILE_SYNTAX, "Error in line 1.\n", nullptr},
        {"SdcCal 1 1 2 3 4 5 6 7 -1", ERR_SB_CALFILE_VALUE_RANGE,
         "-1 out of range [0,3.40282e+38]\nError in line 1.\n", nullptr},
        {"DiffDiskFraction 0", ERR_SB_CALFILE_VALUE_RANGE, "0 out of range (0,2]\nError in line 1.\n",
         nullptr},
        {"DiffDiskFraction 0.001", 0, "", [](auto& s) { return s.diffDiskFraction == 0.001f; }},
        {"SleepTimeout 5:47:45", ERR_SB_CALFILE_VALUE_RANGE, "Value out-of-range.\nError in line 1.\n",
         nullptr},
        {"SleepTimeout 1 30", ERR_SB_CALFILE_SYNTAX, "Syntax error.\nError in line 1.\n", nullptr},
        {"SleepTimeout 0:0:59.5", 0, "", [](auto& s) { return s.sleepTimeout == 59; }},
        {"KLV 99 1 100 X", ERR_SB_CALFILE_SYNTAX, "Unrecognized string.\nError in line 1.\n", nullptr},
        {"KLV 99 1 100 7", ERR_SB_CALFILE_SYNTAX, "Expected non-numeric string.\nError in line 1.\n",
         nullptr},
        {"KLV 99 53 100", ERR_SB_CALFILE_VALUE_RANGE, "53 out of range [1,52]\nError in line 1.\n", nullptr},
        {"Version Matrox 100000 KLV", ERR_SB_CALFILE_VALUE_RANGE,
         "100000 out of range [0,99999]\nError in line 1.\n", nullptr},
        {"PidVals_A Medium 1", ERR_SB_CALFILE_SYNTAX, "Unrecognized string.\nError in line 1.\n", nullptr},
        {"PidVals_A Slow 1 2 3 4 2", ERR_SB_CALFILE_VALUE_RANGE, "2 out of range [0,1]\nError in line 1.\n",
         [](auto& s) { return s.pidVals[0] == nullptr; }},
        {"wmTuneRange 2", ERR_SB_CALFILE_SYNTAX, "Expected number.\nError in line 1.\n", nullptr},
        {"wmMaxBuckets 5 2049", ERR_SB_CALFILE_VALUE_RANGE, "2049 out of range [0,2048]\nError in line 1.\n",
         nullptr},
        {"wmMaxBuckets 5 2047", 0, "", [](auto& s) { return s.wmMaxBuckets[1] == 2047 * 1048576; }},
        {"wmMaxBuckets 5 2048", 0, "", [](auto& s) { return s.wmMaxBuckets[1] == 2147483647; }},
        {"DynWaveGen 1 2 95", ERR_SB_CALFILE_VALUE_RANGE,
         "95 out of range [96,126] and 0\nError in line 1.\n",
         [](auto& s) { return s.dynWaveGen == nullptr; }},
        {"DynWaveGen one 2 0", ERR_SB_CALFILE_SYNTAX, "Expected number.\nError in line 1.\n", nullptr},
        {"MacAddress 1 2 zz", ERR_SB_CALFILE_SYNTAX, "Expected hexadecimal number.\nError in line 1.\n",
         nullptr},
        {"KlvEncZoomStdMags 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16", ERR_SB_CALFILE_SYNTAX,
         "Too many KlvEncZoomStdMag values.\nError in line 1.\n", nullptr},
        {"KlvEncZoomBacklash -1001", ERR_SB_CALFILE_VALUE_RANGE,
         "-1001 out of range [-1000,1000]\nError in line 1.\n", nullptr},
        {"IntfRadiusScale 1 0.5 0.5 3", ERR_EOF, "", nullptr},
        {"WGADmiCenter 0 1 1", ERR_SB_CALFILE_SYNTAX,
         "A NomMag or SysMag specification must appear\nbefore an WGADmiCenter specification.\nError in line "
         "1.\n",
         nullptr},
        {"WGAZeroGagePer 100:0:0:1", ERR_SB_CALFILE_VALUE_RANGE, "Value out-of-range.\nError in line 1.\n",
         nullptr},
        {"RingSpot", 0, "", [](auto& s) { return s.ringSpot == 0; }},
        {"InstrName \"no end\nUnit 3", ERR_SB_CALFILE_SYNTAX, "Missing closing quote.\nError in line 1.\n",
         [](auto& s) { return s.unit == 0 && s.instrName == nullptr; }},
        {"InstrName \"no end", ERR_EOF, "Missing closing quote.\n", nullptr},
        {"InstrName /opt/vorn/bench", 0, "",
         [](auto& s) { return std::strcmp(s.instrName, "/opt/vorn/bench") == 0; }},
        {"ZAxisBacklash 100", 0, "", [](auto& s) { return s.zAxisBacklash == 100; }},
        {"XAxisBacklash 1000.5", ERR_SB_CALFILE_VALUE_RANGE,
         "1000.5 out of range [0,1000]\nError in line 1.\n", nullptr},
        {"ZAxisCal nan", ERR_SB_CALFILE_SYNTAX, "Error in line 1.\n", nullptr},
        {"Zoom 2 # a comment", 0, "", [](auto& s) { return s.zoom == 2; }},
        {"# only a comment", 0, "", nullptr},
        {"AF_Gain 3", ERR_SB_CALFILE_SYNTAX, "Unexpected token.\nError in line 1.\n", nullptr},
        {"Bogus 3", ERR_SB_CALFILE_SYNTAX, "Unrecognized token \"Bogus\"\n", nullptr},
    };
    // Each statement is applied on top of a fully read KEZ record, and the capture is cleared
    // after that read so only the statement's own output is compared.
    for (const StatementCase& c : cases) {
        SCOPED_TRACE(c.text);
        pm_test::fresh_record(0);
        ASSERT_EQ(read(fixture("KEZ")), 0);
        capture.clear();
        // The "+" makes sb_readCal treat the rest as the text itself, and the heading then quotes
        // that text in place of a file path.
        std::string text = std::string("+") + c.text;
        EXPECT_EQ(sb_readCal(0, text.c_str()), c.code);
        std::string heading = std::string("Error(s) reading system calibration info\n\"") + c.text + "\":\n";
        // Output is compared whole: the heading appears only together with a message.
        EXPECT_EQ(capture.text(), c.message[0] != '\0' ? heading + c.message : std::string());
        if (c.check) {
            EXPECT_TRUE(c.check(si));
        }
    }
}

// On the KEZ record a Custom camera without a number takes its bytes from the board and prints the
// fieldCtrl notice; after a Version line naming CAN, Custom 1 prints nothing, and with the None
// board the number is required.
TEST_F(CalRead, CustomCameraTakesItsBytesFromTheBoard)
{
    ASSERT_EQ(read(fixture("KEZ")), 0);
    capture.clear();
    ASSERT_EQ(sb_readCal(0, "+Camera Type Custom"), 0);
    EXPECT_EQ(capture.text(), "Setting fieldCtrl to 0\n");
    EXPECT_EQ(si.cameraConfig[0], 1);
    EXPECT_EQ(si.cameraConfig[1], 5);
    ASSERT_EQ(sb_readCal(0, "+Version None 0 CAN"), 0);
    capture.clear();
    ASSERT_EQ(sb_readCal(0, "+Camera Type Custom 1"), 0);
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(si.cameraConfig[0], 1);
    ASSERT_EQ(sb_readCal(0, "+Version None 0 None"), 0);
    EXPECT_EQ(sb_readCal(0, "+Camera Type Custom"), ERR_SB_CALFILE_SYNTAX);
}

// A word of exactly SB_MAX_WORD characters is kept whole; one more character refuses the statement
// and the earlier name stays. Quoted text has its own limit, SB_MAX_QUOTED.
TEST_F(CalRead, WordsLongerThanTheLimitAreRefusedNotCut)
{
    std::string longest(SB_MAX_WORD, 'a');
    ASSERT_EQ(sb_readCal(0, ("+InstrName " + longest).c_str()), 0);
    EXPECT_EQ(si.instrName, longest);
    capture.clear();
    EXPECT_EQ(sb_readCal(0, ("+InstrName " + longest + "b").c_str()), ERR_SB_CALFILE_SYNTAX);
    EXPECT_NE(capture.text().find("Word longer than 81 characters.\nError in line 1.\n"), std::string::npos);
    EXPECT_EQ(si.instrName, longest);

    std::string quoted(SB_MAX_QUOTED, 'q');
    ASSERT_EQ(sb_readCal(0, ("+InstrComm \"" + quoted + "\"").c_str()), 0);
    EXPECT_EQ(si.instrComm, quoted);
    capture.clear();
    EXPECT_EQ(sb_readCal(0, ("+InstrComm \"" + quoted + "q\"").c_str()), ERR_SB_CALFILE_SYNTAX);
    EXPECT_NE(capture.text().find("Text longer than 80 characters."), std::string::npos);
}

// The two lines append to one list, so [3,3] lands in badPixel[2]; the clash with the fixture's
// Camera Bpix is reported by the end-of-file checks, after the list was stored.
TEST_F(CalRead, BadPixelsContinueAcrossLinesUpToForty)
{
    ASSERT_EQ(read(std::string(fixture("KLV")) + "Camera Bad [1,1] [2,2]\nCamera Bad [3,3]\n"),
              ERR_SB_CALFILE_INVALID);
    // The Bpix file of the fixture and a list together are refused.
    EXPECT_NE(messages().find("Bad Camera pixels specified twice"), std::string::npos);
    EXPECT_EQ(si.badPixel[2].x, 3);

    // DEFAULTS clears the list so forty new pixels fit; a forty-first is refused, even in a
    // separate BPixels statement.
    ASSERT_EQ(sb_readCal(0, "+DEFAULTS"), 0);
    std::string pixels;
    for (int k = 0; k < 40; ++k)
        pixels += "[" + std::to_string(k) + ",1] ";
    ASSERT_EQ(sb_readCal(0, ("+Camera Bad " + pixels).c_str()), 0);
    EXPECT_EQ(si.badPixel[39].x, 39);
    capture.clear();
    EXPECT_EQ(sb_readCal(0, "+Camera BPixels [5,5]"), ERR_SB_CALFILE_SYNTAX);
    EXPECT_NE(capture.text().find("Too many camera bad pixels."), std::string::npos);
}

// Five out-of-range Unit lines print two message lines each, which makes the ten; the sixth and
// seventh added lines are never reported.
TEST_F(CalRead, TenMessagesEndTheRead)
{
    std::string text = fixture("KLV");
    for (int k = 0; k < 7; ++k)
        text += "Unit " + std::to_string(10 + k) + "\n";
    EXPECT_EQ(read(text), ERR_SB_CALFILE_INVALID);
    std::string expected =
        "Error(s) reading system calibration file \"" + std::string(si.calFilePath) + "\":\n";
    int first_line = 36;
    for (int k = 0; k < 5; ++k)
        expected += std::to_string(10 + k) + " out of range [0,7]\nError in line " +
                    std::to_string(first_line + k) + ".\n";
    EXPECT_EQ(messages(), expected);
}

TEST_F(CalRead, FileLevelFailures)
{
    // An empty file fails the first completeness check.
    EXPECT_EQ(read(""), ERR_SB_CALFILE_INCOMPLETE);
    EXPECT_NE(messages().find(":\nMissing system type info.\n"), std::string::npos);

    capture.clear();
    // The unrecognized word ends the read: its code is returned and the Unit 10 after it is never
    // checked.
    EXPECT_EQ(read("Unit 9\nBogus\nUnit 10\n"), ERR_SB_CALFILE_SYNTAX);
    EXPECT_NE(messages().find("9 out of range [0,7]\nError in line 1.\nUnrecognized token \"Bogus\"\n"),
              std::string::npos);
    EXPECT_EQ(messages().find("10 out of range"), std::string::npos);

    capture.clear();
    // A statement cut off at the end of the file returns ERR_EOF and prints nothing.
    EXPECT_EQ(read("KLV 99 1 100\nUnit"), ERR_EOF);
    EXPECT_EQ(messages(), "");

    capture.clear();
    std::string missing = dir.file("missing.cal");
    EXPECT_EQ(sb_readCal(0, missing.c_str()), ERR_CANT_READ_FILE);
    // A missing file prints only the heading with its path and "Cannot access file."
    EXPECT_EQ(capture.text(),
              "Error(s) reading system calibration file \"" + missing + "\":\nCannot access file.\n");

    // Devices are no files, also behind a folder; the console would wait for input.
    std::vector<std::string> devices{"/dev/null"};
    // On Windows the reserved names are checked bare, inside a folder and in lower case.
    if (pf_host_is_windows())
        devices = {"NUL", "CON", "COM1", "LPT1", dir.file("NUL"), dir.file("con")};
    for (const std::string& device : devices) {
        SCOPED_TRACE(device);
        capture.clear();
        EXPECT_EQ(sb_readCal(1, device.c_str()), ERR_CANT_READ_FILE);
        EXPECT_NE(capture.text().find(":\nCannot access file.\n"), std::string::npos) << capture.text();
    }

    capture.clear();
    // Indices outside the records return ERR_PARAM_OUT_OF_RANGE, -1 even with a null text.
    EXPECT_EQ(sb_readCal(4, "+Unit 1"), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(sb_readCal(-1, nullptr), ERR_PARAM_OUT_OF_RANGE);
}

// Either line may be empty; drop must occur in the fixture exactly as written.
struct CheckCase {
    const char* fixture;
    const char* drop;  // a line taken out of the fixture
    const char* added; // a line added to it
    err_code_t code;
    const char* message;
};

// Each row removes a line the fixture needs or adds a conflicting one, and the expected message
// must be the last output. Two rows return 0: a missing MotionCtrl on WGA and a missing system
// gain on the WsKlv type print a message without failing. Without MacAddress, the CAN fixture,
// which has no InstrComm, reports InstrComm missing.
TEST_F(CalRead, CompletenessChecksInTheirOrder)
{
    const CheckCase cases[] = {
        {"KLV", "KLV 99 1 100   # trailing comment\n", "", ERR_SB_CALFILE_INCOMPLETE,
         "Missing system type info.\n"},
        {"KLV", "Version Pulsar 3 KLV\n", "", ERR_SB_CALFILE_INCOMPLETE,
         "Missing frame grabber and instrument board Version info.\n"},
        {"KLV", "InstrComm COM1\n", "", ERR_SB_CALFILE_INCOMPLETE, "Missing InstrComm info.\n"},
        {"CAN", "MacAddress 00 1A 2b ff 7 80\n", "", ERR_SB_CALFILE_INCOMPLETE, "Missing InstrComm info.\n"},
        {"Pardo", "InvertData 3\n", "", ERR_SB_CALFILE_INCOMPLETE, "Missing InvertData info.\n"},
        {"WGA", "MotionCtrl wga_motion.cfg VDX\n", "", 0, "Missing MotionCtrl info.\n"},
        {"KLV", "KLV 99 1 100   # trailing comment\n", "RHW 99 1 100\nwmMonOPD 1\n",
         ERR_SB_CALFILE_INCOMPLETE, "Calibration file missing wave monitor comm info\n"},
        {"KLV", "KLV 99 1 100   # trailing comment\n", "RHW 99 1 100\nwmComm COM2\n",
         ERR_SB_CALFILE_INCOMPLETE, "Calibration file missing wave monitor OPD info\n"},
        {"KLV", "KLV 99 1 100   # trailing comment\n", "WsKlv 99 1 100\n", 0,
         "Calibration file missing system gain.\n"},
        {"KLV", "", "Camera Bad [1,1]\n", ERR_SB_CALFILE_INVALID,
         "Bad Camera pixels specified twice using: camera bad or bpixels and camera bpix\n"},
        {"KLV", "LLC Target 64\n", "", ERR_SB_CALFILE_INCOMPLETE, "Missing LLCTarget info.\n"},
        {"KLV", "Camera Type XC77\n", "", ERR_SB_CALFILE_INCOMPLETE, "Missing Camera Type info.\n"},
        {"Pardo", "Light Special 10.6\n", "", ERR_SB_CALFILE_INCOMPLETE, "Missing Light info.\n"},
        {"WGA", "Pifoc 77\n", "", ERR_SB_CALFILE_INCOMPLETE, "Missing PIFOC info.\n"},
        // Two missing pieces: the earlier check speaks.
        {"KLV", "InstrComm COM1\n", "RellonYQ 1 1 100\n", ERR_SB_CALFILE_INCOMPLETE,
         "Missing InstrComm info.\n"},
    };
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " without " + c.drop + " with " + c.added);
        pm_test::fresh_record(0);
        capture.clear();
        std::string text = fixture(c.fixture);
        // Only the first occurrence of the dropped text is erased.
        if (c.drop[0] != '\0') {
            std::size_t at = text.find(c.drop);
            ASSERT_NE(at, std::string::npos);
            text.erase(at, std::strlen(c.drop));
        }
        // The added text follows the fixture's final line feed, so it starts on a line of its own.
        EXPECT_EQ(read(text + c.added), c.code);
        std::string out = messages();
        std::size_t at = out.find(c.message);
        ASSERT_NE(at, std::string::npos) << out;
        // The message must be the tail of the output, so any later message fails the case.
        EXPECT_EQ(out.size(), at + std::strlen(c.message)) << out;
    }
}

// Zoom and turret settings the hardware cannot have are set to 0 with a notice, and the read still
// returns 0; on TH51 without the dual brush motor board, turret[0] is cleared while turret[1] is
// kept.
TEST_F(CalRead, ImpossibleHardwareIsCorrectedWithAMessage)
{
    ASSERT_EQ(read(std::string(fixture("KLV")) + "Zoom 2\n"), 0);
    EXPECT_EQ(si.zoom, 0);
    EXPECT_NE(messages().find(":\nThis instrument cannot have a motorized zoom.\n"), std::string::npos);

    capture.clear();
    ASSERT_EQ(read(std::string(fixture("CAN TH51")) + "IgnoreDualBrushMotor\nZoom 1\n"), 0);
    EXPECT_EQ(si.turret[0], 0);
    EXPECT_EQ(si.turret[1], 1);
    EXPECT_EQ(si.zoom, 0);
    EXPECT_NE(messages().find("This instrument cannot have a motorized turret, no dual brush motor board.\n"
                              "This instrument cannot have a motorized zoom, no dual brush motor board.\n"),
              std::string::npos);
}

TEST_F(CalRead, DefaultsResetAndStatementsChangeOneField)
{
    ASSERT_EQ(read(fixture("CAN")), 0);
    // A "+" statement after a full read changes only the unit; the type and CAN info from the file
    // stay.
    ASSERT_EQ(sb_readCal(0, "+Unit 3"), 0);
    EXPECT_EQ(si.unit, 3);
    EXPECT_EQ(si.systemType, SYS_TYPE_KLVCAN);
    EXPECT_NE(si.canInfo, nullptr);

    // DEFAULTS resets the type, unit, CAN info and light, and sets a sleep timeout of 14400
    // seconds, four hours.
    ASSERT_EQ(sb_readCal(0, "+DEFAULTS"), 0);
    EXPECT_EQ(si.unit, 0);
    EXPECT_EQ(si.systemType, 0);
    EXPECT_EQ(si.canInfo, nullptr);
    EXPECT_EQ(si.lightType, LIGHT_HENE);
    EXPECT_EQ(si.sleepTimeout, 14400);
    // The reset keeps what describes the hardware of an earlier read.
    EXPECT_NE(si.dynWaveGen, nullptr);
    EXPECT_STREQ(si.wmComm, "COM9");
    EXPECT_EQ(capture.text().find("Error"), std::string::npos);

    // Only the capitalised DEFAULTS is the reset word; lowercase is a syntax error.
    EXPECT_EQ(sb_readCal(0, "+defaults"), ERR_SB_CALFILE_SYNTAX);
}

// DynWaveGen 127 is outside its range, and the failed line leaves the generator read from the
// fixture in place.
TEST_F(CalRead, AFailedGeneratorLineKeepsTheEarlierGenerator)
{
    ASSERT_EQ(read(fixture("CAN")), 0);
    ASSERT_NE(si.dynWaveGen, nullptr);
    EXPECT_EQ(sb_readCal(0, "+DynWaveGen 9 1 127"), ERR_SB_CALFILE_VALUE_RANGE);
    ASSERT_NE(si.dynWaveGen, nullptr);
    EXPECT_EQ(si.dynWaveGen->id, 3);
    EXPECT_EQ(si.dynWaveGen->code, 100);
}

// A statement's numbers may follow on later lines, indented or not, and the next statement still
// reads.
TEST_F(CalRead, RequiredNumbersMayStandOnTheNextLine)
{
    ASSERT_EQ(read(std::string(fixture("KLV")) + "Camera SplitX\n  12\n 3\nUnit 4\n"), 0);
    EXPECT_EQ(si.cameraSplit[0], 12);
    EXPECT_EQ(si.cameraSplit[1], 3);
    EXPECT_EQ(si.unit, 4);
}

// Every LF becomes CR LF; carriage returns are dropped even inside quotes, so "a\r b" reads as "a
// b".
TEST_F(CalRead, CarriageReturnsAreDropped)
{
    std::string text = fixture("KEZ");
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_EQ(read(crlf + "InstrName \"a\r b\"\r\n"), 0);
    EXPECT_STREQ(si.instrComm, "COM2");
    EXPECT_STREQ(si.instrName, "a b");
}

// No machine files give an error with count 0 and index -1; with files for units 1 and 2, count
// comes back 1 at index 0. A null or empty path reads the machine file of the record's calUnit.
TEST_F(CalRead, TheDefaultFileIsThePerMachineFileOfTheUnit)
{
    pm_test::ScopedEnv config_dir("HV_CONFIG_DIR", dir.path().string());
    u_forget_directories();
    int count = 5;
    int index = 5;
    EXPECT_NE(sb_find_systems(&count, &index), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(index, -1);

    dir.write(u_machine_file_name(1), fixture("KEZ"));
    dir.write(u_machine_file_name(2), fixture("Pardo"));
    EXPECT_EQ(sb_find_systems(&count, &index), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(index, 0);

    // Each record reads the file of its own unit.
    sysinfo[0].calUnit = 1;
    // calUnit selects which unit's file each record reads.
    sysinfo[1].calUnit = 2;
    EXPECT_EQ(sb_readCal(0, nullptr), 0);
    EXPECT_EQ(sb_readCal(1, ""), 0);
    // Each record ends with the type of its own unit's file, KEZ for unit 1 and Pardo for unit 2.
    EXPECT_EQ(sysinfo[0].systemType, SYS_TYPE_KEZ);
    EXPECT_EQ(sysinfo[1].systemType, SYS_TYPE_PARDO);
    // Resets the folder lookup again so later tests do not keep this test's folder.
    u_forget_directories();
}

} // namespace

namespace {

// Every allocation of a read may fail: the read reports an error, or, once
// the budget suffices, reads as it would.
TEST_F(CalRead, RunningOutOfMemoryAnywhereIsAnError)
{
    // For each fixture the budget grows from 0 until the read succeeds, at most 200 tries; every
    // try is freed and checked for live blocks.
    for (const char* name : {"KLV", "CAN", "WGA"}) {
        SCOPED_TRACE(name);
        // Non-zero so the loop runs at least once.
        err_code_t e = 1;
        for (long budget = 0; e != 0 && budget < 200; ++budget) {
            // Reset before the counter exists, so blocks from the previous try are not counted.
            pm_test::fresh_record(0);
            // The lookup keeps its last name until its next call.
            char* found = nullptr;
            // Called before the counter exists, so the name it releases is not counted.
            u_find_file("", &found);
            pm_test::CountingAllocator counter;
            counter.fail_after(budget);
            e = read(fixture(name));
            // Freeing the record while the counter is still alive lets live_blocks see every block
            // the read made.
            pm_test::fresh_record(0);
            // This second lookup, still counted, releases the name that the read left in the
            // lookup.
            u_find_file("", &found);
            EXPECT_EQ(counter.live_blocks(), 0) << budget;
        }
        // The loop ended on a success, not on the 200 limit.
        EXPECT_EQ(e, 0);
    }
}

} // namespace
