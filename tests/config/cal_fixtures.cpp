/*
 * Helpers shared by the calibration reader and writer tests: resetting a global sysinfo record,
 * reading a text through a file in a given folder, and comparing two records field by field with
 * gtest expectations. The comparison walks the configuration fields and descends into the LLC
 * blocks and the pifoc, WGA, CAN, PID, generator and zoom sub-records, naming each differing
 * field, with SCOPED_TRACE giving the array index. A sub-record behind a pointer is compared only
 * when both records have one; a pointer present on one side only is itself a failure.
 */
#include "tests/config/cal_fixtures.h"

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "config/cal_file.h"
#include "platform/paths.h"

namespace pm_test {

// Frees before restarting, so that blocks the record owns are released rather than overwritten by
// the restart.
void fresh_record(int index)
{
    sysinfo_t* si = &sysinfo[index];
    sb_free_sysinfo(si);
    sys_start_record(si);
}

// Binary mode writes the text byte for byte, so CR LF pairs reach the reader unchanged; the same
// system.cal in dir is overwritten on each call.
err_code_t read_cal_text(const std::string& dir, int index, const std::string& text)
{
    std::string path = pf_path_join(dir, "system.cal");
    std::ofstream(path, std::ios::binary) << text;
    return sb_readCal(index, path.c_str());
}

namespace {

// Two nulls are equal, a null against a text fails and prints both sides, and two texts compare by
// content.
void same_text(const char* a, const char* b, const char* name)
{
    if (a == nullptr || b == nullptr)
        EXPECT_EQ(a == nullptr, b == nullptr)
            << name << ": " << (a ? a : "null") << " / " << (b ? b : "null");
    else
        EXPECT_STREQ(a, b) << name;
}

// The size N comes from the array type, so both arrays must have the same length; each mismatch
// names its index.
template <class T, std::size_t N> void same_array(const T (&a)[N], const T (&b)[N], const char* name)
{
    for (std::size_t k = 0; k < N; ++k)
        EXPECT_EQ(a[k], b[k]) << name << "[" << k << "]";
}

// These macros use the names a and b of whatever function they appear in.
#define SAME(f) EXPECT_EQ(a.f, b.f) << #f
#define SAME_TEXT(f) same_text(a.f, b.f, #f)
#define SAME_ARRAY(f) same_array(a.f, b.f, #f)
// Present in both or in neither; then the listed fields.
#define BOTH(p)                                                                                              \
    EXPECT_EQ(a.p == nullptr, b.p == nullptr) << #p;                                                         \
    if (a.p != nullptr && b.p != nullptr)

// One LLC block; called for both llc[0] and llc[1].
void same_llc(const llc_cfg_t& a, const llc_cfg_t& b)
{
    SAME(rangeMin);
    SAME(rangeMax);
    SAME(target);
    SAME(config);
    SAME(ledFreq);
    SAME(alignModePct);
    SAME_ARRAY(avgCurLimit);
    SAME_ARRAY(fwdVoltage);
}

// One PID set; called for the fast and the slow set of each axis.
void same_pid(const pid_set_t& a, const pid_set_t& b)
{
    SAME(p1);
    SAME(p2);
    SAME(p3);
    SAME(p4);
    SAME(flag);
    SAME(p5);
    SAME_ARRAY(f);
}

void same_radius(const radius_scale_t& a, const radius_scale_t& b)
{
    SAME(given);
    SAME(enabled);
    SAME(p1);
    SAME(p2);
    SAME(n);
    SAME(p3);
}

// The per-magnification arrays and centres are compared under a trace of the magnification index
// k.
void same_wga(const wga_info_t& a, const wga_info_t& b)
{
    SAME_TEXT(materialsFile);
    SAME(dmiScale);
    SAME(imageRot);
    SAME_ARRAY(sysCoef);
    SAME_ARRAY(zeroPtPos);
    for (int k = 0; k < SYS_MAX_MAGS; ++k) {
        SCOPED_TRACE(k);
        SAME_ARRAY(disper[k]);
        SAME_ARRAY(avgK0[k]);
        SAME(dmiCenter[k].x);
        SAME(dmiCenter[k].y);
        SAME(tiltCenter[k].x);
        SAME(tiltCenter[k].y);
    }
    SAME(zeroGagePeriod);
    SAME(temperaturePeriod);
    SAME(temperatureTol);
    SAME_TEXT(logFile);
    SAME(logLimit);
    SAME(logKeep);
}

} // namespace

// A field missing from this list is never compared, so a reader or writer test could not see it
// differ.
void expect_same_config(const sysinfo_t& a, const sysinfo_t& b)
{
    SAME_TEXT(instrName);
    SAME(fgType);
    SAME(fgVersion);
    SAME(unit);
    SAME(yyww);
    SAME(serialNumber);
    SAME(serialR);
    SAME(instrBdType);
    SAME(systemType);
    SAME(cameraType);
    SAME(lightType);
    for (int k = 0; k < SYS_MAX_WAVELENGTHS; ++k) {
        SCOPED_TRACE(k);
        SAME(wavelength[k].wavelength);
        SAME(wavelength[k].bandwidth);
    }
    SAME_ARRAY(nomMag);
    SAME_ARRAY(sysMag);
    SAME(nMags);
    SAME_ARRAY(scanCal);
    same_llc(a.llc[0], b.llc[0]);
    same_llc(a.llc[1], b.llc[1]);
    SAME(llcOptions);
    SAME(pztPwr);
    // BOTH expands to a check that both pointers are null or both set, followed by an if whose
    // body is the block below, so the fields are read only when both exist.
    BOTH(pifocInfo)
    {
        SAME(pifocInfo->serial);
        SAME(pifocInfo->pifocType);
        SAME(pifocInfo->gain);
        SAME(pifocInfo->beta);
    }
    SAME(pifocPolarity);
    SAME_TEXT(rampConfigFile);
    SAME_TEXT(instrComm);
    SAME(cameraDark);
    SAME(adcClock);
    for (int k = 0; k < SYS_MAX_CAMERA_FILES; ++k) {
        SCOPED_TRACE(k);
        SAME_TEXT(cameraFile[k]);
    }
    SAME(cameraSplitAxis);
    SAME_ARRAY(cameraSplit);
    for (int k = 0; k < SYS_MAX_MAGS; ++k) {
        SCOPED_TRACE(k);
        SAME(cameraTrans[k].dx);
        SAME(cameraTrans[k].dy);
    }
    SAME(cameraAlign);
    SAME(cameraPll);
    for (int k = 0; k < SYS_MAX_BAD_PIXELS; ++k) {
        SCOPED_TRACE(k);
        SAME(badPixel[k].x);
        SAME(badPixel[k].y);
    }
    SAME(bpixFlag);
    SAME_TEXT(bpixFile);
    SAME(cameraOptions);
    SAME_ARRAY(cameraConfig);
    SAME_TEXT(motionCtrlFile);
    SAME_TEXT(motionCtrlKind);
    SAME(zAxisCal);
    SAME(zAxisBacklash);
    SAME(zEncoder);
    SAME(zExternalClosedLoop);
    SAME(xAxisBacklash);
    SAME(yAxisBacklash);
    SAME(posInstrType);
    SAME_TEXT(posInstrDevice);
    SAME_TEXT(posInstrConfig);
    SAME(tempSensorType);
    SAME_TEXT(tempSensorPort);
    SAME(llcInstrType);
    SAME_TEXT(llcInstrPort);
    SAME_ARRAY(turret);
    SAME(zoom);
    SAME(invertData);
    // Here the single following statement forms the guarded body.
    BOTH(wgaInfo) same_wga(*a.wgaInfo, *b.wgaInfo);
    SAME(touchScreen);
    for (int k = 0; k < SYS_N_SDC_ROWS; ++k) {
        SCOPED_TRACE(k);
        SAME(sdcCal[k].sdcA);
        SAME(sdcCal[k].sdcB);
        SAME(sdcCal[k].sdcC);
        SAME(sdcCal[k].sdcD);
        SAME(sdcCal[k].sdcE);
        SAME(sdcCal[k].sdcF);
        SAME(sdcCal[k].sdcG);
        SAME(sdcCal[k].sdcH);
    }
    SAME(radCrvFocCal);
    SAME(radCrvPwrCal);
    SAME(noIntensAvg);
    SAME(expectPzt);
    SAME(expectLaps);
    SAME(expectWand);
    SAME(expectZoom);
    SAME(ringSpot);
    SAME(expectDualBrushMotor);
    SAME(expectFocusNdw);
    BOTH(canInfo) SAME_ARRAY(canInfo->mac);
    SAME_TEXT(pendentMenu);
    for (int k = 0; k < SYS_N_AXES; ++k) {
        SCOPED_TRACE(k);
        SAME_TEXT(axisComp[k]);
        // pidVals holds one optional sub-record per axis, each with a fast and a slow set.
        BOTH(pidVals[k])
        {
            same_pid(a.pidVals[k]->fast, b.pidVals[k]->fast);
            same_pid(a.pidVals[k]->slow, b.pidVals[k]->slow);
        }
    }
    SAME_TEXT(wmComm);
    SAME(wmSysGain);
    SAME(wmMonOPD);
    SAME_ARRAY(wmTuneRange);
    SAME_ARRAY(wmTuneRate);
    SAME_ARRAY(wmMaxBuckets);
    SAME(wgasiInvertData);
    SAME(absWaveMeter);
    SAME_TEXT(absWaveMeterPort);
    BOTH(dynWaveGen)
    {
        SAME(dynWaveGen->id);
        SAME(dynWaveGen->channel);
        SAME(dynWaveGen->code);
    }
    SAME(sleepTimeout);
    SAME(diffDiskRate);
    SAME(diffDiskFraction);
    BOTH(klvEncZoom)
    {
        SAME(klvEncZoom->config);
        SAME_ARRAY(klvEncZoom->progLim);
        SAME_ARRAY(klvEncZoom->wandLim);
        SAME(klvEncZoom->backlash);
        SAME_ARRAY(klvEncZoom->stdMags);
        SAME(klvEncZoom->nStdMags);
        SAME_TEXT(klvEncZoom->calFile);
    }
    same_radius(a.encodedRadiusScale, b.encodedRadiusScale);
    same_radius(a.intfRadiusScale, b.intfRadiusScale);
}

#undef SAME
#undef SAME_TEXT
#undef SAME_ARRAY
#undef BOTH

} // namespace pm_test
