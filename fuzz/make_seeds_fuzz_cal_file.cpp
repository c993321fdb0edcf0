// Writes the seed corpus of fuzz_cal_file: one calibration file per board
// family, made by sb_writeCal from records filled statement by statement,
// and a few single statements.
#include <cstdio>
#include <string>
#include <vector>

#include "config/cal_file.h"

namespace {

// A corpus file name and the statements that fill the calibration record before it is written
// under that name.
struct Seed {
    const char* name;
    std::vector<const char*> statements;
};

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 marks a usage error, kept apart from 1, which marks seeds that could not be
    // made.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
        return 2;
    }
    // The statements cover forms such as quoted names, bracketed pairs, colon-separated fields,
    // signed and exponent numbers, and keywords with no arguments.
    const Seed seeds[] = {
        {"yqkl.cal",
         {"RellonYQKL 07 33 4711 R",
          "Version Matrox 12 YQKL",
          "InstrComm COM3",
          "InstrName \"Bench 4\"",
          "Camera Type Custom 1",
          "Camera Config 1 0 2 1 0 1 0 1",
          "Camera File a.cfg NULL c.cfg",
          "Camera BPixels [1,2] [3,4]",
          "Light HeNe 0.6328 [0.55,0.01]",
          "LLC Range 5 4000 1 99",
          "LLC Config 2 4",
          "LLC AvgCurLimit 100 200 300 400",
          "Pifoc 123456 1.1 0.02",
          "PifocType 1",
          "SysMag 1 2.5",
          "NomMag 1 2.5",
          "Camera SplitX 640 3",
          "Camera Trans 1 -2 3",
          "SdcCal 3 1.5 -2.25 3e10 4 5 6 7.5 8.25",
          "SleepTimeout 1:30:15"}},
        {"klv.cal",
         {"KLV 99 1 100", "Version Pulsar 3 KLV", "InstrComm COM1", "Camera Type XC77", "Light Diode 0.65",
          "LLC Target 64", "RingSpot", "Camera Bpix 1 bad.bpx", "KlvEncZoomConfig 3",
          "KlvEncZoomStdMags 0.5 1 2", "EncodedRadiusScale 1 0.5 0.25 20",
          "MotionCtrl motion.cfg \"Sarno 2\"", "PosInstr hbdmi /dev/hbdmi0 hbdmi.cfg",
          "PidVals_X 1 -2 3 4 1 5 0.5 -0.25 1.5 -2", "PidVals_Y Fast 1 2 3 4 0 0 2 -2 0.1 0.2",
          "TempSensor Euro2216e COM7"}},
        {"pardo.cal",
         {"Pardo 05 10 200", "Version Genesis 1 Pardo", "Camera Type DGFLY1024", "Light Special 10.6",
          "InvertData 3", "SysMag 1 2", "NomMag 1 2", "LLC Instr PARDO", "Ramp Config myramps.txt"}},
        {"wga.cal",
         {"WGA 20 1 555", "Version CameraLink 2 WGA", "InstrComm COM4", "Camera Type A504K", "Light LED 9.5",
          "InvertData 1", "Pifoc 77", "MotionCtrl m.cfg VDX", "NomMag 1 2 3", "SysMag 1 2 3",
          "WGASys 0.5 0.25 -0.125 9.75", "WGAZeroPtPos -1.5 2.5", "WGADmiCenter 0 1.25 -2.5",
          "WGADisper 0 1 2 3 4 5", "WGAAvg_K0 1 10 20", "WGAZeroGagePer 1:2:3:4",
          "WGATemperature 0:1:0:0 2.5", "WGALog wga.log 2000000 1000000"}},
        {"can.cal",
         {"KlvCan 21 7 31337", "Version GigE 5 CAN", "MacAddress 00 1A 2b ff 7 80", "Camera Type PIA1000",
          "Light LED 0.47", "LLC Target 200", "IgnorePZT", "IgnoreFocusNDW", "Zoom 2", "wmComm COM9",
          "wmTuneRange 2 1", "wmMaxBuckets 2000 512", "AbsWaveMeter 1 COM10", "DynWaveGen 3 12 100",
          "SleepTimeout 5:47:44"}},
    };
    int failures = 0;
    for (const Seed& s : seeds) {
        // Record 0 is refilled for each seed, starting from the +DEFAULTS statement, and each
        // statement is passed with the same leading '+'.
        int e = sb_readCal(0, "+DEFAULTS");
        // The first statement that fails stops the rest and skips the write, so a seed is never
        // written from a partly filled record.
        for (const char* statement : s.statements)
            if (e == 0)
                e = sb_readCal(0, (std::string("+") + statement).c_str());
        std::string path = std::string(argv[1]) + "/" + s.name;
        if (e == 0)
            e = sb_writeCal(0, path.c_str());
        // A failed seed is reported with its path and code, and the remaining seeds are still
        // made.
        if (e != 0) {
            std::fprintf(stderr, "%s: error %d\n", path.c_str(), e);
            ++failures;
        }
    }
    // Single statements are written as raw text with fputs and no trailing newline, without going
    // through sb_writeCal.
    const char* statements[][2] = {
        {"statement_bad_pixels", "Camera Bad [1,2] [3,4]"},
        {"statement_light", "Light White [0.5,0.1] 0.6"},
        {"statement_period", "WGATemperature 1:2:3:4 1.5"},
        {"statement_pid", "PidVals_Z Slow 1 2 3 4 1 5 0.5 0 0 -2"},
    };
    for (const auto& s : statements) {
        std::string path = std::string(argv[1]) + "/" + s[0];
        std::FILE* f = std::fopen(path.c_str(), "wb");
        // A failure to open, write or close counts against that file alone.
        if (f == nullptr || std::fputs(s[1], f) < 0 || std::fclose(f) != 0) {
            std::fprintf(stderr, "%s: cannot write\n", path.c_str());
            ++failures;
        }
    }
    // Exits 1 if any seed failed, only after every seed has been tried.
    return failures == 0 ? 0 : 1;
}
