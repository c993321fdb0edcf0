// Calibration files of each board family, the record helpers that the
// reader and writer tests share, and a field-by-field comparison of records.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "tests/support/support.h"

namespace pm_test {

// A named calibration text; tests look fixtures up by name.
struct CalFixture {
    const char* name;
    // Raw string literals keep each line break, so line numbers within a fixture match the numbers
    // in the reader's messages.
    const char* text;
};

// An inline variable, so every test file including the header shares one array. The texts are
// line-exact: the completeness test removes lines by their exact text, and the ten-message test
// relies on the KLV text having 35 lines. Each starts with a system-type line followed by Version;
// the "None" fixture holds only these and Light, and the CAN fixture has a MacAddress line but no
// InstrComm.
inline const CalFixture cal_fixtures[] = {
    {"YQKL", R"(# Vorn System Calibration File
InstrName             "Bench 4 YQKL"
Unit                  2
RellonYQKL            07  33  4711  R
Version               Matrox  12  YQKL
InstrComm             COM3
Camera Type           Custom  1
Camera Config         1 0 2 1 0 1 0 1
Camera File           cam1.cfg NULL cam3.cfg cam4.cfg "cam 5.cfg" /abs/cam6.cfg
Camera Dark           120
Camera Align          Center
Camera BPixels        [1,2] [3,4] [700,484]
Camera Bad            [0,0]
Camera Options        5
Camera PLL            0
Light                 HeNe 0.6328 [0.55,0.01]
LLC Range             5 4000 1 99
LLC Config            2 4
LLC Target            100
LLC AvgCurLimit       100 200 300 400
LLC FwdVoltage        1000 2000
PztPwr                500
ADC Clock             300
Pifoc                 123456 1.1 0.02
PifocPolarity         -1
PifocType             1
SysMag                1.0 2.5 5.0
NomMag                1 2.5 5
Camera SplitX         640 3
Camera Trans          0 1 -2
Camera Trans          2 -2047 2047
ScanCal               0.9 1.1
Turret                1 6
Zoom                  1
SdcCal                3 1.5 -2.25 3e10 4 5 6 7.5 8.25
SdcCal                4 1 2
SleepTimeout          1:30:15
)"},
    {"KLV", R"(KLV 99 1 100   # trailing comment
Version Pulsar 3 KLV
InstrComm COM1
Camera Type XC77
Light Diode 0.65
LLC Target 64
LLC Freq 40000
LLC AlignModePct 37.5
RingSpot
Camera Bpix 1 bad.bpx
NomMag 0.75 1.5
Camera Trans 14 3 4
KlvEncZoomConfig 3
KlvEncZoomProgLim 100 60000
KlvEncZoomWandLim 0 5
KlvEncZoomBacklash -12
KlvEncZoomStdMags 0.5 1 2 4
KlvEncZoomCalFile zoomcal.txt
EncodedRadiusScale 1 0.5 0.25 20
IntfRadiusScale 0 0 0.75 3 1
XAxisBacklash 0.1
YAxisBacklash 999.5
ZAxisCal 1.05
ZAxisBacklash 0
ZEncoder 1
ZCanClosedLoop 1
MotionCtrl motion.cfg "Sarno 2"
PosInstr hbdmi /dev/hbdmi0 hbdmi.cfg
PendentMenu menu.txt
AxisComp_X xcomp.txt
AxisComp_Z zcomp.txt
PidVals_X 1 -2 3 4 1 5 0.5 -0.25 1.5 -2
PidVals_Y Fast -8388608 8388607 0 8388607 0 0 2 -2 0.1 0.2
PidVals_Y slow 10 20 30 40 1 50 0 0 0 0.3
TempSensor Euro2216e COM7
)"},
    {"Pardo", R"(Pardo 05 10 200
Version Genesis 1 Pardo
Camera Type DGFLY1024
Light Special 10.6
InvertData 3
SysMag 1 2
NomMag 1 2
LLC Instr PARDO
Ramp Configuration myramps.txt
DiffDiskRate 20.5
DiffDiskFraction 2
Remote ignored-word
Camera Period 7 8 9
TouchScreen
NoIntensAvg

)"},
    {"KEZ", R"(KEZ 10 52 999999
Version FireWire 0 KEZ
InstrComm COM2
Camera Type Custom 1
Camera Config 0 15
Light White 0.5 0.6 0.7 0.8
LLC Range 20 200
PztId 4242
)"},
    {"WGA", R"(WGA 20 1 555
Version CameraLink 2 WGA
InstrComm COM4
Camera Type A504K
Light LED 9.5
InvertData 1
Pifoc 77
MotionCtrl wga_motion.cfg VDX
NomMag 1 2 3
SysMag 1.01 2.02 3.03
WGAMaterials mats.txt
WGASys 0.5 0.25 -0.125 9.75
WGADmiScale 2.25
WGAImageRot 0.125
WGAZeroPtPos -1.5 2.5
WGADmiCenter 0 1.25 -2.5
WGADmiCenter 2 99.9 -100
WGATiltCenter 1 0.001 3
WGADisper 0 1 2 3 4 5 6 -6.28 0.1 0.2 0.3
WGAAvg_K0 1 10 20
WGAAvgK0 2 1 2 3
WGAZeroGagePer 1:2:3:4
WGATemperature 0:1:0:0 2.5
WGALog wga.log 2000000 1000000
)"},
    {"CAN", R"(KlvCan 21 7 31337
Version GigE 5 CAN
MacAddress 00 1A 2b ff 7 80
Camera Type PIA1000
Light LED 0.47
LLC Target 200
LLC Range 100 60000 0 4096
IgnorePZT
IgnoreLAPS
IgnoreWand
IgnoreZoom
IgnoreDualBrushMotor
IgnoreFocusNDW
RingSpot
Zoom 2
wmComm COM9
wmSysGain 1.5
wmMonOPD 0.125
wmTuneRange 2 1
wmTuneRate 0.5 0.25
wmMaxBuckets 2000 512
WgasiInvertData 7
AbsWaveMeter 1 COM10
DynWaveGen 3 12 100
RadCrvFocCal -99.5
RadCrvPwrCal 50
SleepTimeout 5:47:44
)"},
    {"CAN TH51", R"(TH51 22 2 1234
Version CameraLink 1 CAN
MacAddress 1 2 3 4 5 6
InstrComm COM5
Camera Type SCA640
Light HeNe
Pifoc 1
LLC Range 0 4095 0 100
Turret 1
)"},
    {"NOTNEEDED", R"(VKS40 15 20 100
Version None 0 NOTNEEDED
Camera Type DGFLY1024
Light HeNe
SysMag 0.5 1
NomMag 0.5 1
LLC Range 1 2
)"},
    {"None", R"(Special 00 01 100
Version None 0 None
Light HeNe
)"},
};

// Gives a record back all that it owns and leaves it as at program start,
// so that tests sharing one process do not see each other's records.
void fresh_record(int index);

// Writes text to a file in dir and reads it into sysinfo[index].
err_code_t read_cal_text(const std::string& dir, int index, const std::string& text);

// Every field of the configuration part, sub-records included.
void expect_same_config(const sysinfo_t& a, const sysinfo_t& b);

// The four records fresh before and after each test, a directory and the
// print hook's output.
class CalRecordTest : public ::testing::Test {
  protected:
    // All SYS_MAX_SYSTEMS records are reset on construction and again on destruction, because
    // sysinfo is global and every test in the process reads and writes it.
    CalRecordTest()
    {
        for (int k = 0; k < SYS_MAX_SYSTEMS; ++k)
            fresh_record(k);
    }
    ~CalRecordTest() override
    {
        for (int k = 0; k < SYS_MAX_SYSTEMS; ++k)
            fresh_record(k);
    }
    TempDir dir;
    PrintCapture capture;
};

} // namespace pm_test
