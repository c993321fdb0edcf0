/*
 * Owns the static table of system records and each record's life cycle. Every record is started
 * zeroed with its serial links and position handle closed during static initialisation.
 * sb_init_sysinfo returns a record to its defaults, freeing owned text and most sub-records, and
 * sb_free_sysinfo also releases the ramp table and the blocks init keeps. Optional sub-records
 * (encoded zoom, CAN info, dynamic wave generator, PI focus info, per-axis PID values, WGA info)
 * are created on demand from the allocation hooks, zero-filled and then given first values, and
 * freeing them sets the pointer back to null so a repeated free or alloc is harmless.
 */
#include "config/sysinfo.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "base/hooks.h"
#include "config/wga_materials.h"

// Static storage, so it is zero-initialised before records_started starts each record.
sysinfo_t pm_records::sysinfo[SYS_MAX_SYSTEMS];

namespace {

// Runs once during this file's dynamic initialisation, leaving every table record with closed
// links and a -1 handle rather than all zeros.
[[maybe_unused]] const bool records_started = [] {
    for (sysinfo_t& si : sysinfo)
        sys_start_record(&si);
    return true;
}();

} // namespace

// Serial links that are not open hold SIO_CLOSED, so that no close or send
// ever reaches handle 0, and a lookup by handle never finds a record that
// opened none. The position instrument's handle is closed the same way, so
// that its first start opens it.
void sys_start_record(sysinfo_t* si)
{
    // Wipes owned pointers without freeing them, so it suits only a record that owns nothing yet.
    std::memset(static_cast<void*>(si), 0, sizeof *si);
    si->instrLink = SIO_CLOSED;
    si->wmLink = SIO_CLOSED;
    si->tempLink = SIO_CLOSED;
    si->posInstrHandle = -1;
}

// free_ramp_config_name tests the pointer against this array, so this array itself, not a copy of
// its text, marks the default name.
const char SB_RAMP_CONFIG_DEFAULT[] = "rampcfg.txt";

namespace {

// A zero-filled block from the allocation hooks, as every sub-record starts.
template <class T> T* alloc_zeroed() { return static_cast<T*>(gl_CallocHook(1, sizeof(T))); }

// Takes the pointer by reference so the caller's field is nulled, making a second free do nothing.
template <class T> void free_block(T*& block)
{
    if (block != nullptr) {
        gl_FreeHook(block);
        block = nullptr;
    }
}

// Creates a zero-filled sub-record in field unless one is there, with init
// giving its first values; a failure is reported under the caller's name.
template <class T, class Init>
err_code_t alloc_sub_record(const char* name, sysinfo_t* si, T* sysinfo_t::*field, Init init)
{
    err_code_t err = 0;
    // A block already present counts as success and init is not run again, so repeated alloc calls
    // keep its contents.
    if (si == nullptr)
        err = ERR_INVALID_PARAM;
    else if (si->*field != nullptr)
        return 0;
    else if (T* block = alloc_zeroed<T>(); block == nullptr)
        err = ERR_NO_MEM;
    else {
        // The block is filled before being stored, so the field never points at a half-set block.
        init(*block);
        si->*field = block;
        return 0;
    }
    // Only failures print; both success paths return earlier.
    gl_PrintHook("%s() failed - %s\n", name, err_name(err));
    return err;
}

void reset_llc(sysinfo_t* si)
{
    // The drive words (current limit, forward voltage) and the run-time
    // words of the light-level control keep their values.
    for (llc_cfg_t& block : si->llc) {
        block.rangeMin = 0;
        block.rangeMax = 0;
        block.ledFreq = 35000;
        block.alignModePct = 100.0f;
    }
    // Only the first block is given a target and config 1, which clears the bit 2 that
    // sys_led_config_bit2 reads.
    si->llc[0].target = 150;
    si->llc[0].config = 1;
    si->llc[1].target = 0;
    si->llc[1].config = 0;
}

void reset_camera(sysinfo_t* si)
{
    si->cameraDark = 0;
    si->pztPwr = -1;
    si->adcClock = 0;
    si->cameraAlign = CAMERA_ALIGN_DEFAULT;
    si->cameraPll = 1;
    si->bpixFlag = 0;
    // The bad-pixel file name and table go before the coordinate rows are reset.
    sb_free_text(&si->bpixFile);
    bpix_free_table(si);
    for (bad_pixel_t& pixel : si->badPixel) {
        pixel.x = 0xFFFF;
        pixel.y = 0xFFFF;
    }
    for (char*& name : si->cameraFile)
        sb_free_text(&name);
    si->touchScreen = 0;
    si->cameraOptions = 0;
    si->cameraSplitAxis = 0;
    si->cameraSplit[0] = 0;
    std::memset(si->cameraTrans, 0, sizeof si->cameraTrans);
}

void reset_position_instrument(sysinfo_t* si)
{
    // The handle and the driver data belong to an instrument that may be
    // open; they stay. A zero handle was never given out (a record made
    // zeroed rather than started): it is closed, so no driver writes to it.
    if (si->posInstrHandle == 0)
        si->posInstrHandle = -1;
    // The type goes to none and its device and config strings are freed, while the handle and
    // driver state kept above stay.
    si->posInstrType = POSINSTR_NONE;
    sb_free_text(&si->posInstrDevice);
    sb_free_text(&si->posInstrConfig);
    si->posInstrWavelength = 24;
    si->posInstrRefIndex = 1.0002714;
    si->posInstrCountValid = 1;
    si->posInstrReadingOk = 1;
    si->posInstrInitialised = 0;
    si->posInstrReserved = 0;
    si->posInstrLastCount = 0;
    si->posInstrPosition = 0.0;
    si->posInstrZeroOffset = 0.0;
}

void reset_sdc_rows(sysinfo_t* si)
{
    for (sdc_cal_t& row : si->sdcCal) {
        row.sdcA = row.sdcB = row.sdcC = row.sdcD = row.sdcE = row.sdcF = FLT_MAX;
        row.sdcG = 0.0;
        row.sdcH = 0.0;
    }
}

void reset_wave_monitor(sysinfo_t* si)
{
    si->wmCalFormat = 0;
    si->wmTuneRange[0] = 0.0;
    si->wmTuneRange[1] = HUGE_VAL;
    si->wmTuneRate[0] = 0.0;
    si->wmTuneRate[1] = HUGE_VAL;
    si->wmMonOPD = 0.0;
    si->wmMaxBuckets[0] = 1900;
    si->wmMaxBuckets[1] = 2147483647;
    si->wgasiInvertData = 0;
    si->absWaveMeter = 0;
    sb_free_text(&si->absWaveMeterPort);
}

void free_ramp_config_name(sysinfo_t* si)
{
    // The default array is never freed; any other non-null name is a hook-allocated copy from
    // sb_set_ramp_config_file. The field ends on the default, never null.
    if (si->rampConfigFile != nullptr && si->rampConfigFile != SB_RAMP_CONFIG_DEFAULT)
        gl_FreeHook(const_cast<char*>(si->rampConfigFile));
    si->rampConfigFile = SB_RAMP_CONFIG_DEFAULT;
}

} // namespace

err_code_t sb_set_text(char** field, const char* text)
{
    // The new copy is made before the old text is freed, so on ERR_NO_MEM the field keeps its old
    // text; a null text frees the field and leaves it null.
    char* copy = nullptr;
    if (text != nullptr) {
        // The size counts the terminator: "abc" copies 4 bytes.
        std::size_t size = std::strlen(text) + 1;
        copy = static_cast<char*>(gl_MallocHook(size));
        if (copy == nullptr)
            return ERR_NO_MEM;
        std::memcpy(copy, text, size);
    }
    sb_free_text(field);
    *field = copy;
    return 0;
}

void sb_free_text(char** field) { free_block(*field); }

err_code_t sb_set_ramp_config_file(sysinfo_t* si, const char* name)
{
    if (si == nullptr)
        return ERR_INVALID_PARAM;
    // A null name resets to the default; a failed copy returns before anything is freed, so the
    // old name stays.
    char* copy = nullptr;
    if (name != nullptr && sb_set_text(&copy, name) != 0)
        return ERR_NO_MEM;
    free_ramp_config_name(si);
    if (copy != nullptr)
        si->rampConfigFile = copy;
    return 0;
}

// The ramp table, calibration path, wave-monitor comm text, PI focus info, dynamic wave generator
// and serial links are left as they are; sb_free_sysinfo releases the blocks among them.
void sb_init_sysinfo(sysinfo_t* si)
{
    if (si == nullptr)
        return;
    sb_free_text(&si->instrName);
    sb_free_text(&si->instrComm);
    si->fgType = FG_NONE;
    si->fgVersion = 0;
    si->unit = 0;
    si->yyww = 0;
    si->serialNumber = 0;
    si->instrBdType = INSTR_BD_NONE;
    si->systemType = SYS_TYPE_UNKNOWN;
    si->cameraType = CAMERA_UNKNOWN;
    si->lightType = LIGHT_HENE;
    std::memset(si->wavelength, 0, sizeof si->wavelength);
    // After the zeroing, only the first wavelength entry gets a value.
    si->wavelength[0].wavelength = SYS_DEFAULT_WAVELENGTH;
    reset_llc(si);
    si->llcOptions = 0;
    si->nMags = 0;
    std::memset(si->nomMag, 0, sizeof si->nomMag);
    std::memset(si->sysMag, 0, sizeof si->sysMag);
    si->scanCal[0] = 1.0;
    si->scanCal[1] = 1.0;
    si->turret[0] = 0;
    si->turret[1] = 5;
    si->zoom = 0;
    // The expect flags start at 1: with expectWand and expectFocusNdw at 1, a CAN KLV-line record
    // has a wand, an enabled ND wheel and gain control until configuration clears them.
    si->expectPzt = 1;
    si->expectLaps = 1;
    si->expectWand = 1;
    si->expectZoom = 1;
    // With ringSpot 0, sys_has_rs and sys_rs_motorized are false until configuration sets it.
    si->ringSpot = 0;
    si->expectDualBrushMotor = 1;
    si->expectFocusNdw = 1;
    si->diffDiskRate = -1.0f;
    si->diffDiskFraction = 0.85f;
    si->invertData = 0;
    si->noIntensAvg = 0;
    si->zAxisCal = 1.0f;
    si->zAxisBacklash = 5.0;
    si->zEncoder = 0;
    si->zExternalClosedLoop = 0;
    si->xAxisBacklash = 0.0;
    si->yAxisBacklash = 0.0;
    si->pifocPolarity = 0;
    reset_camera(si);
    free_ramp_config_name(si);
    sb_free_text(&si->motionCtrlFile);
    sb_free_text(&si->motionCtrlKind);
    reset_position_instrument(si);
    si->tempSensorType = TEMP_SENSOR_NONE;
    sb_free_text(&si->tempSensorPort);
    si->llcInstrType = LLC_INSTR_NONE;
    sb_free_text(&si->llcInstrPort);
    reset_sdc_rows(si);
    sb_free_text(&si->pendentMenu);
    si->radCrvFocCal = 1.0f;
    si->radCrvPwrCal = 1.0f;
    // The CAN info, PID blocks, WGA info and encoded-zoom blocks are freed, not reset; only their
    // alloc functions bring them back.
    can_free_info(si);
    for (char*& name : si->axisComp)
        sb_free_text(&name);
    // Each slot is nulled, so sys_alloc_pid_vals allocates it again on its next call.
    for (pid_vals_t*& pid : si->pidVals)
        free_block(pid);
    reset_wave_monitor(si);
    si->sleepTimeout = 14400;
    wga_free_info(si);
    klv_enc_zoom_free(si);
    std::memset(&si->encodedRadiusScale, 0, sizeof si->encodedRadiusScale);
    std::memset(&si->intfRadiusScale, 0, sizeof si->intfRadiusScale);
}

void sb_free_ramp_table(sysinfo_t* si)
{
    if (si == nullptr)
        return;
    // Each ramp's samples go before the table itself, for the first nRamps entries; a null sample
    // pointer is skipped.
    if (si->ramps != nullptr) {
        for (int i = 0; i < si->nRamps; ++i)
            if (si->ramps[i].samples != nullptr)
                gl_FreeHook(si->ramps[i].samples);
        gl_FreeHook(si->ramps);
    }
    // The pointer and both counts are cleared even when there was no table.
    si->ramps = nullptr;
    si->nRamps = 0;
    si->nPmiRamps = 0;
}

void sb_free_sysinfo(sysinfo_t* si)
{
    if (si == nullptr)
        return;
    // init runs first and frees most owned blocks, then the rest go; the record can then be used
    // again, with rampConfigFile on the default rather than null.
    sb_init_sysinfo(si);
    sb_free_ramp_table(si);
    sb_free_text(&si->calFilePath);
    sb_free_text(&si->wmComm);
    sys_free_pifoc_info(si);
    sys_free_dynwavegen(si);
}

err_code_t klv_enc_zoom_alloc(sysinfo_t* si)
{
    return alloc_sub_record("klv_enc_zoom_alloc", si, &sysinfo_t::klvEncZoom,
                            [](klv_enc_zoom_t& zoom) { arr_fpair_init(&zoom.calTable); });
}

void klv_enc_zoom_free(sysinfo_t* si)
{
    if (si == nullptr || si->klvEncZoom == nullptr)
        return;
    klv_enc_zoom_t* zoom = si->klvEncZoom;
    // The two strings and the pair array go before the block that holds them.
    sb_free_text(&zoom->calFile);
    sb_free_text(&zoom->calPath);
    arr_fpair_free(&zoom->calTable);
    free_block(si->klvEncZoom);
}

bool klv_enc_zoom_is_enabled(const sysinfo_t* si)
{
    // Enabled needs the sub-record and bit 0 of its config; a new zero-filled block is disabled.
    return si != nullptr && si->klvEncZoom != nullptr && (si->klvEncZoom->config & 1) != 0;
}

bool klv_enc_zoom_enabled(const sysinfo_t* si) { return klv_enc_zoom_is_enabled(si); }

err_code_t can_alloc_info(sysinfo_t* si)
{
    return alloc_sub_record("can_alloc_info", si, &sysinfo_t::canInfo, [](can_info_t& info) {
        // The first byte of ip and mac, each zoom position and both product ids get non-zero first
        // values; everything else stays zero.
        info.ip[0] = 255;
        info.mac[0] = 255;
        for (std::int32_t& pos : info.zoomPos)
            pos = -2;
        info.ledProductId = -1;
        info.brMotorProductId = -1;
    });
}

void can_free_info(sysinfo_t* si)
{
    if (si != nullptr)
        free_block(si->canInfo);
}

err_code_t sys_alloc_dynwavegen(sysinfo_t* si)
{
    return alloc_sub_record("sys_alloc_dynwavegen", si, &sysinfo_t::dynWaveGen,
                            [](dynwavegen_t& gen) { gen.id = gen.channel = gen.code = gen.value4 = -1; });
}

void sys_free_dynwavegen(sysinfo_t* si)
{
    if (si == nullptr || si->dynWaveGen == nullptr)
        return;
    // Each buffer is freed and nulled before the block that holds the pointers.
    for (void*& buffer : si->dynWaveGen->buffers)
        free_block(buffer);
    free_block(si->dynWaveGen);
}

err_code_t sys_alloc_pifoc_info(sysinfo_t* si)
{
    // The block stays zero-filled: pifocType 0 is neither kind 1 nor kind 2, so sys_has_pi_scanner
    // is false until the type is set.
    return alloc_sub_record("sys_alloc_pifoc_info", si, &sysinfo_t::pifocInfo, [](pifoc_info_t&) {});
}

void sys_free_pifoc_info(sysinfo_t* si)
{
    if (si != nullptr)
        free_block(si->pifocInfo);
}

// The same pattern as alloc_sub_record, with the slot chosen by axis; an axis outside 0 to
// SYS_N_AXES-1 is ERR_INVALID_PARAM.
err_code_t sys_alloc_pid_vals(sysinfo_t* si, int axis)
{
    err_code_t err = 0;
    if (si == nullptr || axis < 0 || axis >= SYS_N_AXES)
        err = ERR_INVALID_PARAM;
    else if (si->pidVals[axis] != nullptr)
        return 0;
    else if ((si->pidVals[axis] = alloc_zeroed<pid_vals_t>()) == nullptr)
        err = ERR_NO_MEM;
    else
        return 0;
    gl_PrintHook("%s() failed - %s\n", "sys_alloc_pid_vals", err_name(err));
    return err;
}

// Resets only the runtime part; the configured values stay. Values go to HUGE_VAL and counts,
// times and flags to zero.
void wga_reset_info(wga_info_t* wi)
{
    if (wi == nullptr)
        return;
    wga_runtime_t& rt = wi->runtime;
    rt.laserState = 0;
    for (int i = 0; i < SYS_MAX_MAGS; ++i) {
        rt.magValueA[i] = HUGE_VAL;
        rt.magValueB[i] = HUGE_VAL;
        rt.magCount[i] = 0;
        rt.magTimeA[i] = 0;
        rt.magTimeB[i] = 0;
        rt.magValid[i] = 0;
    }
    for (wga_rt_group_t& group : rt.group) {
        group.flag[0] = group.flag[1] = 0;
        for (double& value : group.value)
            value = HUGE_VAL;
    }
    for (double& value : rt.extra)
        value = HUGE_VAL;
}

namespace {

void fill(double* values, int count, double value)
{
    for (int i = 0; i < count; ++i)
        values[i] = value;
}

// Applied to a new zero-filled block; fields not named here stay zero.
void set_wga_defaults(wga_info_t* wi)
{
    fill(wi->runValue, 2, HUGE_VAL);
    wi->dmiScale = 2.0;
    wi->imageRot = 0.0;
    fill(wi->sysCoef, 4, HUGE_VAL);
    fill(wi->zeroPtPos, 2, HUGE_VAL);
    // Each 2D array is filled as one run of SYS_MAX_MAGS * WGA_N_DISPER doubles, relying on its
    // rows lying end to end.
    fill(&wi->disper[0][0], SYS_MAX_MAGS * WGA_N_DISPER, HUGE_VAL);
    fill(&wi->avgK0[0][0], SYS_MAX_MAGS * WGA_N_DISPER, HUGE_VAL);
    wi->zeroGagePeriod = 1800;
    wi->temperaturePeriod = 1800;
    wi->temperatureTol = 1.0;
    for (std::int32_t& index : wi->magIndex)
        index = -1;
    wi->logLimit = 1000000;
    wi->logKeep = 500000;
}

void free_wga_parts(wga_info_t* wi)
{
    sb_free_text(&wi->materialsFile);
    // The materials block goes before the mags block that holds its pointer.
    if (wi->mags != nullptr) {
        free_block(wi->mags->materials);
        free_block(wi->mags);
    }
    mat_i2_free(&wi->labelMap);
    mat_u1_free(&wi->mask);
    sb_free_text(&wi->logFile);
}

} // namespace

err_code_t wga_alloc_info(sysinfo_t* si)
{
    // An existing block is success and is not set up again.
    if (si != nullptr && si->wgaInfo != nullptr)
        return 0;
    // Each later step runs only while err is 0, so the first failure stops the chain and the
    // cleanup below frees whatever parts were made.
    err_code_t err = si == nullptr ? ERR_INVALID_PARAM : 0;
    wga_info_t* wi = err == 0 ? alloc_zeroed<wga_info_t>() : nullptr;
    if (err == 0 && wi == nullptr)
        err = ERR_NO_MEM;
    if (err == 0) {
        mat_i2_init(&wi->labelMap);
        mat_u1_init(&wi->mask);
        set_wga_defaults(wi);
        err = sb_set_text(&wi->materialsFile, "WgaMaterials.txt");
    }
    if (err == 0)
        err = sb_set_text(&wi->logFile, "WgaLog.txt");
    if (err == 0) {
        wi->mags = alloc_zeroed<wga_mags_t>();
        // wga_default_mags fills the magnification table; its error takes the same cleanup path.
        err = wi->mags != nullptr ? wga_default_mags(wi->mags) : ERR_NO_MEM;
    }
    if (err != 0) {
        if (wi != nullptr) {
            free_wga_parts(wi);
            gl_FreeHook(wi);
        }
        gl_PrintHook("%s() failed - %s\n", "wga_alloc_info", err_name(err));
        return err;
    }
    // The runtime reset and the store come only after every part succeeded, so si->wgaInfo never
    // holds a partly built block.
    wga_reset_info(wi);
    si->wgaInfo = wi;
    return 0;
}

void wga_free_info(sysinfo_t* si)
{
    if (si == nullptr || si->wgaInfo == nullptr)
        return;
    // The parts go first, then the block, leaving the field null.
    free_wga_parts(si->wgaInfo);
    free_block(si->wgaInfo);
}
