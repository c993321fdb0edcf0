/*
 * Tests how sysinfo_t and its sub-records are reset, allocated and released. Record wraps a
 * calloc'd record and hands it to sb_free_sysinfo, then to free, when the test ends.
 * CountingAllocator tracks the blocks made through the allocation hooks and can make them fail
 * after a budget. The tests pin down which fields sb_init_sysinfo sets back to defaults and which
 * it keeps. They also check that a second allocation of a sub-record keeps the first, and that a
 * failed allocation leaves no sub-record, no block and one printed line.
 */
#include "config/sysinfo.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/hooks.h"
#include "config/wga_materials.h"
#include "tests/support/support.h"

namespace {

// A record on the heap, all bytes zero as at program start, reset and
// released (with everything it owns) when the test ends.
struct Record {
    Record() : si(static_cast<sysinfo_t*>(std::calloc(1, sizeof(sysinfo_t)))) {}
    ~Record()
    {
        // sb_free_sysinfo releases what the record owns but not the record, so the block itself
        // still needs free.
        sb_free_sysinfo(si);
        std::free(si);
    }
    sysinfo_t* si;
};

// actual is widened to double so that integer, float and double fields can share one exact-compare
// table.
struct Expected {
    const char* field;
    double actual;
    double expected;
};

TEST(SysInfoReset, GivesTheDefaultsOfAZeroedRecord)
{
    Record r;
    sysinfo_t& s = *r.si;
    sb_init_sysinfo(&s);

    // diffDiskFraction is compared with double(0.85f) because the field holds the float 0.85f.
    // That value widened to double is not equal to 0.85.
    const std::vector<Expected> table = {
        {"lightType", double(s.lightType), 1},
        {"wavelength[0]", s.wavelength[0].wavelength, 632.8e-9},
        {"bandwidth[0]", s.wavelength[0].bandwidth, 0},
        {"wavelength[3]", s.wavelength[3].wavelength, 0},
        {"scanCal[0]", s.scanCal[0], 1.0},
        {"scanCal[1]", s.scanCal[1], 1.0},
        {"llc[0].target", double(s.llc[0].target), 150},
        {"llc[0].config", double(s.llc[0].config), 1},
        {"llc[0].ledFreq", double(s.llc[0].ledFreq), 35000},
        {"llc[0].alignModePct", s.llc[0].alignModePct, 100},
        {"llc[1].target", double(s.llc[1].target), 0},
        {"llc[1].config", double(s.llc[1].config), 0},
        {"llc[1].ledFreq", double(s.llc[1].ledFreq), 35000},
        {"llc[1].alignModePct", s.llc[1].alignModePct, 100},
        {"pztPwr", double(s.pztPwr), -1},
        {"cameraPll", double(s.cameraPll), 1},
        {"badPixel[0].x", double(s.badPixel[0].x), 0xFFFF},
        {"badPixel[39].y", double(s.badPixel[39].y), 0xFFFF},
        {"turret[0]", double(s.turret[0]), 0},
        {"turret[1]", double(s.turret[1]), 5},
        {"expectPzt", double(s.expectPzt), 1},
        {"expectLaps", double(s.expectLaps), 1},
        {"expectWand", double(s.expectWand), 1},
        {"expectZoom", double(s.expectZoom), 1},
        {"ringSpot", double(s.ringSpot), 0},
        {"expectDualBrushMotor", double(s.expectDualBrushMotor), 1},
        {"expectFocusNdw", double(s.expectFocusNdw), 1},
        {"zAxisCal", s.zAxisCal, 1.0},
        {"zAxisBacklash", s.zAxisBacklash, 5.0},
        {"posInstrWavelength", double(s.posInstrWavelength), 24},
        {"posInstrRefIndex", s.posInstrRefIndex, 1.0002714},
        {"posInstrCountValid", double(s.posInstrCountValid), 1},
        {"posInstrReadingOk", double(s.posInstrReadingOk), 1},
        {"posInstrInitialised", double(s.posInstrInitialised), 0},
        {"sdcCal[0].sdcA", s.sdcCal[0].sdcA, FLT_MAX},
        {"sdcCal[14].sdcF", s.sdcCal[14].sdcF, FLT_MAX},
        {"sdcCal[14].sdcD", s.sdcCal[14].sdcD, FLT_MAX},
        {"sdcCal[7].sdcG", s.sdcCal[7].sdcG, 0},
        {"sdcCal[7].sdcH", s.sdcCal[7].sdcH, 0},
        {"radCrvFocCal", s.radCrvFocCal, 1.0},
        {"radCrvPwrCal", s.radCrvPwrCal, 1.0},
        {"wmTuneRange[0]", s.wmTuneRange[0], 0},
        {"wmTuneRange[1]", s.wmTuneRange[1], HUGE_VAL},
        {"wmTuneRate[0]", s.wmTuneRate[0], 0},
        {"wmTuneRate[1]", s.wmTuneRate[1], HUGE_VAL},
        {"wmMaxBuckets[0]", double(s.wmMaxBuckets[0]), 1900},
        {"wmMaxBuckets[1]", double(s.wmMaxBuckets[1]), 2147483647},
        {"sleepTimeout", double(s.sleepTimeout), 14400},
        {"diffDiskRate", s.diffDiskRate, -1},
        {"diffDiskFraction", s.diffDiskFraction, double(0.85f)},
    };
    for (const Expected& row : table) {
        SCOPED_TRACE(row.field);
        EXPECT_EQ(row.actual, row.expected);
    }
    EXPECT_STREQ(s.rampConfigFile, "rampcfg.txt");
    // Pointer equality shows the reset points the field at the default constant itself, not at a
    // copy of it.
    EXPECT_EQ(s.rampConfigFile, SB_RAMP_CONFIG_DEFAULT);
}

// Every field that the reset must give back: set to a non-default value,
// then the reset must bring each to its default.
TEST(SysInfoReset, ClearsWhatAFileSetAndFreesTheTexts)
{
    // The counter is built before anything is allocated, so it sees every block the test and the
    // reset make.
    pm_test::CountingAllocator counter;
    Record r;
    sysinfo_t& s = *r.si;
    sb_init_sysinfo(&s);
    for (char** text :
         {&s.instrName, &s.instrComm, &s.bpixFile, &s.cameraFile[0], &s.cameraFile[5], &s.motionCtrlFile,
          &s.motionCtrlKind, &s.posInstrDevice, &s.posInstrConfig, &s.tempSensorPort, &s.llcInstrPort,
          &s.pendentMenu, &s.axisComp[0], &s.axisComp[7], &s.absWaveMeterPort})
        ASSERT_EQ(sb_set_text(text, "COM1"), 0);
    // Setting the ramp file twice checks that the second call releases the first name, which the
    // live-block count later confirms.
    ASSERT_EQ(sb_set_ramp_config_file(&s, "first.txt"), 0);
    ASSERT_EQ(sb_set_ramp_config_file(&s, "myramps.txt"), 0);
    EXPECT_STREQ(s.rampConfigFile, "myramps.txt");
    ASSERT_EQ(can_alloc_info(&s), 0);
    ASSERT_EQ(klv_enc_zoom_alloc(&s), 0);
    ASSERT_EQ(sb_set_text(&s.klvEncZoom->calFile, "zoom.txt"), 0);
    ASSERT_EQ(wga_alloc_info(&s), 0);
    ASSERT_EQ(sys_alloc_pid_vals(&s, 0), 0);
    ASSERT_EQ(sys_alloc_pid_vals(&s, 7), 0);
    // The table comes from the hook, so the counter sees it and the reset has to free it.
    s.badPixelTable = static_cast<bpix_cam_t*>(gl_CallocHook(BPIX_MAX_ENTRIES, sizeof(bpix_cam_t)));
    ASSERT_NE(s.badPixelTable, nullptr);
    // count is set before arr_point_alloc, which sizes the point array from it.
    s.badPixelTable[3].pixels.count = 2;
    ASSERT_EQ(arr_point_alloc(&s.badPixelTable[3].pixels), 0);
    s.nBadPixels = 4;
    s.systemType = 23;
    s.instrBdType = 8;
    s.serialNumber = 1234;
    s.nMags = 3;
    s.nomMag[14] = 2.0;
    s.llc[0].target = 77;
    s.llc[1].config = 3;
    s.ringSpot = 1;
    s.expectFocusNdw = 0;
    s.cameraSplit[0] = 300;
    s.cameraTrans[14].dx = 5;
    s.sdcCal[3].sdcA = 1.0f;
    s.encodedRadiusScale.given = 1;
    s.intfRadiusScale.p3 = 0.5;
    s.wmCalFormat = 0x40000000;

    sb_init_sysinfo(&s);

    // Zero live blocks means the reset freed every text, the ramp name, each sub-record, both pid
    // blocks and the bad-pixel table with its entry array.
    EXPECT_EQ(counter.live_blocks(), 0);
    for (char* text :
         {s.instrName, s.instrComm, s.bpixFile, s.cameraFile[0], s.cameraFile[5], s.motionCtrlFile,
          s.motionCtrlKind, s.posInstrDevice, s.posInstrConfig, s.tempSensorPort, s.llcInstrPort,
          s.pendentMenu, s.axisComp[0], s.axisComp[7], s.absWaveMeterPort})
        EXPECT_EQ(text, nullptr);
    EXPECT_EQ(s.rampConfigFile, SB_RAMP_CONFIG_DEFAULT);
    ASSERT_EQ(sb_set_ramp_config_file(&s, "again.txt"), 0);
    // Setting nullptr returns the field to the default constant instead of leaving it empty.
    ASSERT_EQ(sb_set_ramp_config_file(&s, nullptr), 0);
    EXPECT_EQ(s.rampConfigFile, SB_RAMP_CONFIG_DEFAULT);
    EXPECT_EQ(s.canInfo, nullptr);
    EXPECT_EQ(s.klvEncZoom, nullptr);
    EXPECT_EQ(s.wgaInfo, nullptr);
    EXPECT_EQ(s.pidVals[0], nullptr);
    EXPECT_EQ(s.pidVals[7], nullptr);
    EXPECT_EQ(s.badPixelTable, nullptr);
    EXPECT_EQ(s.nBadPixels, 0);
    EXPECT_EQ(s.systemType, 0);
    EXPECT_EQ(s.instrBdType, 0);
    EXPECT_EQ(s.serialNumber, 0);
    EXPECT_EQ(s.nMags, 0);
    EXPECT_EQ(s.nomMag[14], 0.0);
    // The reset writes defaults rather than zeroing, so target goes back to 150 and not to 0.
    EXPECT_EQ(s.llc[0].target, 150);
    EXPECT_EQ(s.llc[1].config, 0);
    EXPECT_EQ(s.ringSpot, 0);
    EXPECT_EQ(s.expectFocusNdw, 1);
    EXPECT_EQ(s.cameraSplit[0], 0);
    EXPECT_EQ(s.cameraTrans[14].dx, 0);
    EXPECT_EQ(s.sdcCal[3].sdcA, FLT_MAX);
    EXPECT_EQ(s.encodedRadiusScale.given, 0);
    EXPECT_EQ(s.intfRadiusScale.p3, 0.0);
    EXPECT_EQ(s.wmCalFormat, 0);
}

// What describes the hardware found or opened survives a new file; the
// release of the record frees the kept memory too.
TEST(SysInfoReset, KeepsTheHardwareState)
{
    pm_test::CountingAllocator counter;
    Record r;
    sysinfo_t& s = *r.si;
    // The record has never been reset here, so sb_set_text starts from the null pointers of a
    // zeroed record.
    ASSERT_EQ(sb_set_text(&s.calFilePath, "/cfg/ALPHA.1"), 0);
    ASSERT_EQ(sb_set_text(&s.wmComm, "COM4"), 0);
    ASSERT_EQ(sys_alloc_pifoc_info(&s), 0);
    s.pifocInfo->serial = 4711;
    ASSERT_EQ(sys_alloc_dynwavegen(&s), 0);
    s.calFd = 7;
    s.sysIndex = 2;
    s.calUnit = 1;
    s.serialR = 1;
    s.instrSwVersion = 14;
    s.instrSwVersion2 = 3;
    s.llcSel = 1;
    s.llc[0].avgCurLimit[1] = 900;
    s.llc[1].fwdVoltage[0] = 5000;
    s.llc[0].level = 1234;
    s.llc[0].mode = 2;
    s.rampMux = 1;
    s.nRamps = 3;
    s.rampSlot[255] = 9;
    s.instrLink = 42;
    s.cameraSplit[1] = 7;
    s.cameraRate = 59.94;
    s.cameraConfig[9] = 1;
    s.posInstrHandle = 5;
    s.wmSysGain = 1.5f;
    s.wmCalibrated = 1;
    s.nodePresent[5] = 1;
    s.instrOn = 1;
    s.acqInfo.acqInitDone = 1;

    sb_init_sysinfo(&s);

    EXPECT_STREQ(s.calFilePath, "/cfg/ALPHA.1");
    EXPECT_STREQ(s.wmComm, "COM4");
    ASSERT_NE(s.pifocInfo, nullptr);
    EXPECT_EQ(s.pifocInfo->serial, 4711);
    EXPECT_NE(s.dynWaveGen, nullptr);
    EXPECT_EQ(s.calFd, 7);
    EXPECT_EQ(s.sysIndex, 2);
    EXPECT_EQ(s.calUnit, 1);
    EXPECT_EQ(s.serialR, 1);
    EXPECT_EQ(s.instrSwVersion, 14);
    EXPECT_EQ(s.instrSwVersion2, 3);
    EXPECT_EQ(s.llcSel, 1);
    EXPECT_EQ(s.llc[0].avgCurLimit[1], 900);
    EXPECT_EQ(s.llc[1].fwdVoltage[0], 5000);
    EXPECT_EQ(s.llc[0].level, 1234);
    EXPECT_EQ(s.llc[0].mode, 2);
    EXPECT_EQ(s.rampMux, 1);
    EXPECT_EQ(s.nRamps, 3);
    EXPECT_EQ(s.rampSlot[255], 9);
    EXPECT_EQ(s.instrLink, 42);
    EXPECT_EQ(s.cameraSplit[1], 7);
    EXPECT_EQ(s.cameraRate, 59.94);
    EXPECT_EQ(s.cameraConfig[9], 1);
    EXPECT_EQ(s.posInstrHandle, 5);
    // A handle of 5 survives the reset, but 0 is turned into -1. So only 0 is treated as no
    // handle.
    s.posInstrHandle = 0;
    sb_init_sysinfo(&s);
    EXPECT_EQ(s.posInstrHandle, -1);
    EXPECT_EQ(s.wmSysGain, 1.5f);
    EXPECT_EQ(s.wmCalibrated, 1);
    EXPECT_EQ(s.nodePresent[5], 1);
    EXPECT_EQ(s.instrOn, 1);
    EXPECT_EQ(s.acqInfo.acqInitDone, 1);

    // The release frees what the reset keeps, and leaves the links to
    // their closes.
    sb_free_sysinfo(&s);
    EXPECT_EQ(counter.live_blocks(), 0);
    EXPECT_EQ(s.calFilePath, nullptr);
    EXPECT_EQ(s.wmComm, nullptr);
    EXPECT_EQ(s.pifocInfo, nullptr);
    EXPECT_EQ(s.dynWaveGen, nullptr);
    EXPECT_EQ(s.instrLink, 42);
    EXPECT_EQ(s.instrOn, 1);
}

TEST(SysInfoSubRecords, AllocatingTwiceKeepsTheFirstAndFreeingReleasesAll)
{
    pm_test::CountingAllocator counter;
    Record r;
    sysinfo_t& s = *r.si;

    ASSERT_EQ(can_alloc_info(&s), 0);
    can_info_t* first = s.canInfo;
    // A fresh CAN record starts with 255 in the address bytes, -2 in every zoom position and -1 in
    // the product ids.
    EXPECT_EQ(first->ip[0], 255);
    EXPECT_EQ(first->mac[0], 255);
    for (std::int32_t pos : first->zoomPos)
        EXPECT_EQ(pos, -2);
    EXPECT_EQ(first->ledProductId, -1);
    EXPECT_EQ(first->brMotorProductId, -1);
    EXPECT_EQ(first->fwMajor, 0);
    first->mac[0] = 0x00;
    first->mac[5] = 0x42;
    // A second call keeps the existing block and its contents, as the changed mac byte shows.
    ASSERT_EQ(can_alloc_info(&s), 0);
    EXPECT_EQ(s.canInfo, first);
    EXPECT_EQ(s.canInfo->mac[5], 0x42);

    ASSERT_EQ(sys_alloc_dynwavegen(&s), 0);
    dynwavegen_t* gen = s.dynWaveGen;
    EXPECT_EQ(gen->id, -1);
    EXPECT_EQ(gen->channel, -1);
    EXPECT_EQ(gen->code, -1);
    EXPECT_EQ(gen->value4, -1);
    // The buffers come from the hook, so the final zero count shows that sys_free_dynwavegen
    // releases them too.
    gen->buffers[0] = gl_MallocHook(16);
    gen->buffers[3] = gl_MallocHook(16);
    ASSERT_EQ(sys_alloc_dynwavegen(&s), 0);
    EXPECT_EQ(s.dynWaveGen, gen);

    ASSERT_EQ(klv_enc_zoom_alloc(&s), 0);
    klv_enc_zoom_t* zoom = s.klvEncZoom;
    ASSERT_EQ(sb_set_text(&zoom->calFile, "KLV/ZoomCal.txt"), 0);
    ASSERT_EQ(sb_set_text(&zoom->calPath, "/cfg/KLV/ZoomCal.txt"), 0);
    zoom->calTable.count = 3;
    ASSERT_EQ(arr_fpair_alloc(&zoom->calTable), 0);
    ASSERT_EQ(klv_enc_zoom_alloc(&s), 0);
    EXPECT_EQ(s.klvEncZoom, zoom);

    ASSERT_EQ(wga_alloc_info(&s), 0);
    wga_info_t* wi = s.wgaInfo;
    // The materials array hangs off the mags block, so wga_free_info must free it along with the
    // matrices.
    wi->mags->materials = static_cast<wga_material_t*>(gl_CallocHook(5, sizeof(wga_material_t)));
    wn_window_t frame = {0, 0, 8, 4};
    ASSERT_EQ(mat_i2_resize(&wi->labelMap, &frame, false), 0);
    ASSERT_EQ(mat_u1_resize(&wi->mask, &frame, false), 0);
    ASSERT_EQ(wga_alloc_info(&s), 0);
    EXPECT_EQ(s.wgaInfo, wi);

    ASSERT_EQ(sys_alloc_pid_vals(&s, 3), 0);
    pid_vals_t* pid = s.pidVals[3];
    ASSERT_EQ(sys_alloc_pid_vals(&s, 3), 0);
    EXPECT_EQ(s.pidVals[3], pid);

    ASSERT_EQ(sys_alloc_pifoc_info(&s), 0);
    pifoc_info_t* pifoc = s.pifocInfo;
    ASSERT_EQ(sys_alloc_pifoc_info(&s), 0);
    EXPECT_EQ(s.pifocInfo, pifoc);

    // No free call is made for pidVals[3]; the reset that follows releases it, which the zero
    // count confirms.
    can_free_info(&s);
    sys_free_dynwavegen(&s);
    klv_enc_zoom_free(&s);
    wga_free_info(&s);
    sys_free_pifoc_info(&s);
    sb_init_sysinfo(&s);
    EXPECT_EQ(s.canInfo, nullptr);
    EXPECT_EQ(s.dynWaveGen, nullptr);
    EXPECT_EQ(s.klvEncZoom, nullptr);
    EXPECT_EQ(s.wgaInfo, nullptr);
    EXPECT_EQ(s.pifocInfo, nullptr);
    EXPECT_EQ(counter.live_blocks(), 0);
    // The free operations are safe on what is already gone.
    can_free_info(&s);
    sys_free_dynwavegen(&s);
    klv_enc_zoom_free(&s);
    wga_free_info(&s);
    can_free_info(nullptr);
    wga_free_info(nullptr);
    sb_init_sysinfo(nullptr);
}

TEST(SysInfoSubRecords, AFreshWgaRecordHasItsDefaults)
{
    Record r;
    ASSERT_EQ(wga_alloc_info(r.si), 0);
    const wga_info_t& wi = *r.si->wgaInfo;
    EXPECT_STREQ(wi.materialsFile, "WgaMaterials.txt");
    EXPECT_STREQ(wi.logFile, "WgaLog.txt");
    EXPECT_EQ(wi.logLimit, 1000000);
    EXPECT_EQ(wi.logKeep, 500000);
    ASSERT_NE(wi.mags, nullptr);
    // mags is allocated with four preset magnifications and no materials. HUGE_VAL marks the
    // values not yet known.
    EXPECT_EQ(wi.mags->mag[0], 0.8);
    EXPECT_EQ(wi.mags->mag[1], 1.0);
    EXPECT_EQ(wi.mags->mag[2], 1.7);
    EXPECT_EQ(wi.mags->mag[3], 4.0);
    EXPECT_EQ(wi.mags->materials, nullptr);
    EXPECT_EQ(wi.dmiScale, 2.0);
    EXPECT_EQ(wi.imageRot, 0.0);
    EXPECT_EQ(wi.zeroGagePeriod, 1800);
    EXPECT_EQ(wi.temperaturePeriod, 1800);
    EXPECT_EQ(wi.temperatureTol, 1.0);
    for (int i = 0; i < SYS_MAX_MAGS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(wi.magIndex[i], -1);
        EXPECT_EQ(wi.dmiCenter[i].x, 0.0f);
        EXPECT_EQ(wi.tiltCenter[i].y, 0.0f);
        for (int j = 0; j < WGA_N_DISPER; ++j) {
            EXPECT_EQ(wi.disper[i][j], HUGE_VAL);
            EXPECT_EQ(wi.avgK0[i][j], HUGE_VAL);
        }
        EXPECT_EQ(wi.runtime.magValueA[i], HUGE_VAL);
        EXPECT_EQ(wi.runtime.magValueB[i], HUGE_VAL);
    }
    for (double v : wi.sysCoef)
        EXPECT_EQ(v, HUGE_VAL);
    for (double v : wi.zeroPtPos)
        EXPECT_EQ(v, HUGE_VAL);
    for (double v : wi.runValue)
        EXPECT_EQ(v, HUGE_VAL);
    for (const wga_rt_group_t& g : wi.runtime.group)
        EXPECT_EQ(g.value[3], HUGE_VAL);
    EXPECT_EQ(wi.runtime.extra[5], HUGE_VAL);
}

TEST(SysInfoSubRecords, OutOfMemoryLeavesNoSubRecordAndNoBlock)
{
    using alloc_fn = err_code_t (*)(sysinfo_t*);
    struct Case {
        const char* name;
        alloc_fn alloc;
        // fail_after(budget) lets that many allocations succeed and fails the next one. For
        // wga_alloc_info, budgets 0 to 3 fail each of its four allocations in turn, and the blocks
        // already made must be released.
        long budgets; // allocations the operation makes
    };
    const Case cases[] = {
        {"can_alloc_info", can_alloc_info, 1},
        {"klv_enc_zoom_alloc", klv_enc_zoom_alloc, 1},
        {"sys_alloc_dynwavegen", sys_alloc_dynwavegen, 1},
        {"sys_alloc_pifoc_info", sys_alloc_pifoc_info, 1},
        {"wga_alloc_info", wga_alloc_info, 4},
    };
    for (const Case& c : cases) {
        for (long budget = 0; budget < c.budgets; ++budget) {
            SCOPED_TRACE(std::string(c.name) + " after " + std::to_string(budget));
            // A fresh counter and capture per budget keep the blocks and messages of one failure
            // apart from the next.
            pm_test::CountingAllocator counter;
            pm_test::PrintCapture print;
            Record r;
            counter.fail_after(budget);
            EXPECT_EQ(c.alloc(r.si), ERR_NO_MEM);
            EXPECT_EQ(print.text(), std::string(c.name) + "() failed - ERR_NO_MEM\n");
            EXPECT_EQ(r.si->canInfo, nullptr);
            EXPECT_EQ(r.si->klvEncZoom, nullptr);
            EXPECT_EQ(r.si->dynWaveGen, nullptr);
            EXPECT_EQ(r.si->pifocInfo, nullptr);
            EXPECT_EQ(r.si->wgaInfo, nullptr);
            EXPECT_EQ(counter.live_blocks(), 0);
        }
    }
    pm_test::PrintCapture print;
    // Each invalid call prints one line. sys_alloc_pid_vals accepts indices 0 to 7 only, so 8 and
    // -1 are refused.
    EXPECT_EQ(can_alloc_info(nullptr), ERR_INVALID_PARAM);
    EXPECT_EQ(sys_alloc_pid_vals(nullptr, 0), ERR_INVALID_PARAM);
    Record r;
    EXPECT_EQ(sys_alloc_pid_vals(r.si, 8), ERR_INVALID_PARAM);
    EXPECT_EQ(sys_alloc_pid_vals(r.si, -1), ERR_INVALID_PARAM);
    EXPECT_EQ(print.text(), "can_alloc_info() failed - ERR_INVALID_PARAM\n"
                            "sys_alloc_pid_vals() failed - ERR_INVALID_PARAM\n"
                            "sys_alloc_pid_vals() failed - ERR_INVALID_PARAM\n"
                            "sys_alloc_pid_vals() failed - ERR_INVALID_PARAM\n");
}

TEST(SysInfoSubRecords, EncodedZoomIsEnabledOnlyByBitZero)
{
    Record r;
    EXPECT_FALSE(klv_enc_zoom_is_enabled(nullptr));
    EXPECT_FALSE(klv_enc_zoom_enabled(nullptr));
    EXPECT_FALSE(klv_enc_zoom_is_enabled(r.si));
    ASSERT_EQ(klv_enc_zoom_alloc(r.si), 0);
    // Even values, 254 among them, give false and odd values give true. Both functions agree, and
    // without a sub-record both give false.
    for (std::int32_t config : {0, 2, 254}) {
        SCOPED_TRACE(config);
        r.si->klvEncZoom->config = config;
        EXPECT_FALSE(klv_enc_zoom_is_enabled(r.si));
        EXPECT_FALSE(klv_enc_zoom_enabled(r.si));
    }
    for (std::int32_t config : {1, 3, 255}) {
        SCOPED_TRACE(config);
        r.si->klvEncZoom->config = config;
        EXPECT_TRUE(klv_enc_zoom_is_enabled(r.si));
        EXPECT_TRUE(klv_enc_zoom_enabled(r.si));
    }
}

TEST(SysInfo, TheFourRecordsStartZeroedWithTheirLinksClosed)
{
    // zero{} clears padding too, so memcmp matches only if sys_start_record writes the whole
    // object, closed links and handle -1 included.
    sysinfo_t zero{};
    zero.instrLink = SIO_CLOSED;
    zero.wmLink = SIO_CLOSED;
    zero.tempLink = SIO_CLOSED;
    zero.posInstrHandle = -1;
    sysinfo_t started;
    sys_start_record(&started);
    EXPECT_EQ(std::memcmp(&started, &zero, sizeof zero), 0);
    // Every global record starts in that same state.
    for (int i = 0; i < SYS_MAX_SYSTEMS; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(&sysinfo[i], &zero, sizeof zero), 0);
    }
}

TEST(BpixTable, FreeReleasesEveryEntryAndTheMask)
{
    pm_test::CountingAllocator counter;
    Record r;
    r.si->badPixelTable = static_cast<bpix_cam_t*>(gl_CallocHook(BPIX_MAX_ENTRIES, sizeof(bpix_cam_t)));
    ASSERT_NE(r.si->badPixelTable, nullptr);
    // Entries 0 and 99 are allocated while nBadPixels is 2. A zero count therefore shows that the
    // free walks the whole table, not just the first nBadPixels entries.
    for (int i : {0, 99}) {
        r.si->badPixelTable[i].pixels.count = 5;
        ASSERT_EQ(arr_point_alloc(&r.si->badPixelTable[i].pixels), 0);
    }
    r.si->nBadPixels = 2;
    wn_window_t frame = {0, 0, 4, 4};
    ASSERT_EQ(mat_u1_resize(&gl_BpixMask, &frame, false), 0);
    // The global mask and its flag are cleared by the same free.
    gl_BpixMaskValid = true;

    bpix_free_table(r.si);

    EXPECT_EQ(r.si->badPixelTable, nullptr);
    EXPECT_EQ(r.si->nBadPixels, 0);
    EXPECT_FALSE(gl_BpixMaskValid);
    EXPECT_EQ(gl_BpixMask.matrix, nullptr);
    EXPECT_EQ(counter.live_blocks(), 0);
    // A second free, and a free of nullptr, must do nothing.
    bpix_free_table(r.si);
    bpix_free_table(nullptr);
}

} // namespace
