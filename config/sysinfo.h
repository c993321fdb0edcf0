// The per-system record: everything the library knows about one measuring
// system, four of them in `sysinfo`. The calibration file reader resets and
// fills a record; the instrument, acquisition, motion and position code
// read it and keep their run-time state in it.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "base/serial.h"
#include "config/acq_info.h"
#include "config/bpix_table.h"
#include "config/ramp_types.h"
#include "data/matrix.h"
#include "data/window.h"

constexpr int SYS_MAX_SYSTEMS = 4;
constexpr int SYS_MAX_MAGS = 15;
constexpr int SYS_MAX_WAVELENGTHS = 4;
constexpr int SYS_MAX_CAMERA_FILES = 6;
constexpr int SYS_MAX_BAD_PIXELS = 40;
constexpr int SYS_CAMERA_CONFIG_BYTES = 10;
constexpr int SYS_N_SDC_ROWS = 15;
// Axes A, B, P, R, T, X, Y, Z, in this order.
constexpr int SYS_N_AXES = 8;
constexpr int SYS_N_NODES = 9;
constexpr int SYS_RAMP_SLOTS = 256;
constexpr int WGA_N_MAGS = 4;
constexpr int WGA_N_DISPER = 10;

// Instrument models (`systemType`). Value 36 has no name row.
enum sys_type_t : std::int32_t {
    SYS_TYPE_UNKNOWN = 0,
    SYS_TYPE_TAVIK = 1,
    SYS_TYPE_RELLON = 2,
    SYS_TYPE_RELLONNT = 3,
    SYS_TYPE_KLV = 4,
    SYS_TYPE_RELLONYQ = 5,
    SYS_TYPE_RELLONKL = 6,
    SYS_TYPE_RELLONYQKL = 7,
    SYS_TYPE_TAVIKKLV = 8,
    SYS_TYPE_JXA = 9,
    SYS_TYPE_RELLONVS = 10,
    SYS_TYPE_RELLONYQUWO = 11,
    SYS_TYPE_RELLONKLUWO = 12,
    SYS_TYPE_RELLONYQKLUWO = 13,
    SYS_TYPE_PARDO = 14,
    SYS_TYPE_KEZ = 15,
    SYS_TYPE_WGA = 16,
    SYS_TYPE_VESKLO = 17,
    SYS_TYPE_LWP = 18,
    SYS_TYPE_RHW = 19,
    SYS_TYPE_RELLONDELTA = 20,
    SYS_TYPE_VKS40 = 21,
    SYS_TYPE_TH41 = 22,
    SYS_TYPE_KLVCAN = 23,
    SYS_TYPE_TAVIKFP = 24,
    SYS_TYPE_TAVIKPH = 25,
    SYS_TYPE_LWPCAN = 26,
    SYS_TYPE_WSKLV = 27,
    SYS_TYPE_TH42S = 28,
    SYS_TYPE_TH42P = 29,
    SYS_TYPE_RHW_CAN = 30,
    SYS_TYPE_TH51 = 31,
    SYS_TYPE_WSKLVCAN = 32,
    SYS_TYPE_KEZ_CAN = 33,
    SYS_TYPE_TH52S = 34,
    SYS_TYPE_TH52P = 35,
    SYS_TYPE_SPECIAL = 36,
};

// Instrument-board kinds (`instrBdType`), the instrument layer's dispatch key.
enum instr_bd_type_t : std::int32_t {
    INSTR_BD_NONE = 0,
    INSTR_BD_YQKL = 1,
    INSTR_BD_JD = 2,
    INSTR_BD_KLV = 3,
    INSTR_BD_OMBRA = 4,
    INSTR_BD_PARDO = 5,
    INSTR_BD_KEZ = 6,
    INSTR_BD_WGA = 7,
    INSTR_BD_CAN = 8,
    INSTR_BD_NOTNEEDED = 9,
};

enum camera_type_t : std::int32_t {
    CAMERA_UNKNOWN = 0,
    CAMERA_XC77CE = 1,
    CAMERA_J71830 = 2,
    CAMERA_CID2220 = 3,
    CAMERA_VIDICON = 4,
    CAMERA_EEV1715A = 5,
    CAMERA_TM6705 = 6,
    CAMERA_XC7500 = 7,
    CAMERA_XC7500S = 8,
    CAMERA_SMD4M15 = 9,
    CAMERA_INFRACAMA = 10,
    CAMERA_CID2250 = 11,
    CAMERA_CUSTOM = 12,
    CAMERA_TM6710 = 13,
    CAMERA_QPX410 = 14,
    CAMERA_BASLER = 15,
    CAMERA_SU320 = 16,
    CAMERA_DGFLY640 = 17,
    CAMERA_DGFLY1024 = 18,
    CAMERA_IMPERXVGA = 19,
    CAMERA_ADIMEC1000 = 20,
    CAMERA_A311F = 21,
    CAMERA_A312F = 22,
    CAMERA_TM6740 = 23,
    CAMERA_DGFLY6200 = 24,
    CAMERA_SCA640 = 25,
    CAMERA_ADIMEC4050 = 26,
    CAMERA_ADIMEC4150 = 27,
    CAMERA_PIA640 = 28,
    CAMERA_E2V7899 = 29,
    CAMERA_PIA1000 = 30,
    CAMERA_SCA640G = 31,
    CAMERA_A504K = 32,
};

enum fg_type_t : std::int32_t {
    FG_NONE = 0,
    FG_KVF = 1,
    FG_MATROX = 2,
    FG_PULSAR = 3,
    FG_GENESIS = 4,
    FG_CORONA = 5,
    FG_BANDIT = 6,
    FG_FIREWIRE = 7,
    FG_CAMERALINK = 8,
    FG_FLASHBUS = 9,
    FG_GIGE = 10,
    FG_X64LVDS = 11,
    FG_PC2VISION = 12,
};

enum light_type_t : std::int32_t {
    LIGHT_UNKNOWN = 0,
    LIGHT_HENE = 1,
    LIGHT_DIODE = 2,
    LIGHT_WHITE = 3,
    LIGHT_SPECIAL = 4,
    LIGHT_LED = 5,
};

enum posinstr_type_t : std::int32_t {
    POSINSTR_NONE = 0,
    POSINSTR_TOLVAR = 1,
    POSINSTR_TDX = 2,
    POSINSTR_HEID = 3,
    POSINSTR_HBDMI = 4,
    POSINSTR_MICROLYNX = 5,
    POSINSTR_ZENCODER = 6,
    POSINSTR_USDED2 = 7,
    POSINSTR_TDX77 = 8,
    POSINSTR_METRONICS = 9,
    POSINSTR_VDXTDX77 = 10,
    POSINSTR_RENISHAW_STEPNET = 11,
    POSINSTR_STEPNET = 12,
};

enum temp_sensor_type_t : std::int32_t {
    TEMP_SENSOR_NONE = 0,
    TEMP_SENSOR_EURO2216E = 1,
};

enum llc_instr_type_t : std::int32_t {
    LLC_INSTR_NONE = 0,
    LLC_INSTR_KRV55 = 1,
    LLC_INSTR_KRV55_B = 2,
    LLC_INSTR_PARDO = 3,
};

enum camera_align_t : std::uint8_t {
    CAMERA_ALIGN_DEFAULT = 0,
    CAMERA_ALIGN_CENTER = 1,
    CAMERA_ALIGN_TOPLEFT = 2,
};

enum llc_mode_t : std::int32_t {
    LLC_MODE_MANUAL = 0,
    LLC_MODE_AUTO = 1,
    LLC_MODE_AUTOHI = 2,
    LLC_MODE_KNOB = 3,
};

// Bytes of cameraConfig with a meaning of their own.
enum camera_config_byte_t : int {
    interlaceFlag = 0,
    fieldCtrl = 9,
};

// Presence bytes of nodePresent, in this order.
enum sys_node_index_t : int {
    SYS_NODE_TRIPLE_PZT = 0,
    SYS_NODE_LARGE_AP_PZT = 1,
    SYS_NODE_WAND = 2,
    SYS_NODE_WAND2 = 3,
    SYS_NODE_ZOOM_DD = 4,
    SYS_NODE_RS_DD = 5,
    SYS_NODE_FOCUS_NDW = 6,
    SYS_NODE_AUX_MOTOR = 7,
    SYS_NODE_DUAL_BRUSH_MOTOR = 8,
};

struct mc_info_t;
struct wga_material_t;

struct sys_wavelength_t {
    double wavelength; // metres; 0 ends the list
    double bandwidth;
};
// The only wavelength of a new record.
constexpr double SYS_DEFAULT_WAVELENGTH = 632.8e-9;

// One light source.
struct llc_cfg_t {
    std::uint16_t rangeMin;
    std::uint16_t rangeMax;
    std::uint16_t target;
    // Run-time words of the light-level control.
    std::int32_t mode;
    std::uint16_t level;
    std::uint16_t prevLevel;
    std::uint8_t config;
    std::int32_t ledFreq;
    float alignModePct;
    std::uint16_t avgCurLimit[2];
    std::uint16_t fwdVoltage[2];
};

struct cam_trans_t {
    std::int16_t dx;
    std::int16_t dy;
};

// x is read as signed: the first negative x ends the list.
struct bad_pixel_t {
    std::uint16_t x;
    std::uint16_t y;
};

// One SdcCal row; the file names the values sdcA to sdcH in order, memory
// keeps them as below.
struct sdc_cal_t {
    std::uint8_t reserved[8];
    double sdcH;
    double sdcG;
    std::uint8_t reservedGap[8];
    float sdcE;
    float sdcF;
    float sdcA;
    float sdcB;
    float sdcC;
    float sdcD;
};

struct radius_scale_t {
    std::uint8_t given;
    std::uint8_t enabled;
    double p1;
    double p2;
    std::int32_t n;
    double p3;
};

// The scanner description; the ageing model's run-time fields follow the
// calibration values.
struct pifoc_info_t {
    std::int32_t serial;
    std::int32_t pifocType;
    std::int32_t levelKind;
    std::int32_t level;
    std::int32_t bLevel;
    std::int32_t uLevel;
    double levelTime;
    std::int32_t state;
    double beta;
    double gain;
    std::int64_t te;
    std::int64_t t1;
    std::int32_t leakage;
    std::uint8_t cooked;
    std::uint8_t noModel;
};

struct pid_set_t {
    std::int32_t p1;
    std::int32_t p2;
    std::int32_t p3;
    std::int32_t p4;
    std::uint8_t flag;
    std::int32_t p5;
    float f[4];
};

struct pid_vals_t {
    pid_set_t fast;
    pid_set_t slow;
};

struct klv_enc_zoom_t {
    std::int32_t config; // bit 0: encoded zoom enabled
    std::int32_t progLim[2];
    std::int32_t wandLim[2];
    std::int32_t backlash;
    double stdMags[SYS_MAX_MAGS];
    std::int32_t nStdMags;
    char* calFile;
    // The calibration file last loaded, remembered with its size and
    // modification time so that an unchanged file is not read again.
    char* calPath;
    std::int64_t calFileSize;
    std::int64_t calFileTime;
    arr_fpair_t calTable;
};

constexpr int CAN_N_ZOOM_POS = 7;

struct can_info_t {
    std::uint8_t ip[4];
    std::uint8_t mac[6]; // mac[0] 255: none configured
    std::uint8_t fwMajor;
    std::uint8_t fwMinor;
    std::int32_t zoomPos[CAN_N_ZOOM_POS]; // -2: not known
    std::int32_t ledProductId;
    std::int32_t brMotorProductId;
    std::uint8_t rsKeypressMode;
    std::uint8_t zoomKeypressMode;
    std::uint8_t focusKeypressMode;
};

constexpr int DYNWAVEGEN_N_BUFFERS = 4;

struct dynwavegen_t {
    std::int32_t id;
    std::int32_t channel;
    std::int32_t code;
    std::int32_t value4;
    void* buffers[DYNWAVEGEN_N_BUFFERS];
};

// The allowed WGA magnifications and the material table read for them.
struct wga_mags_t {
    double mag[WGA_N_MAGS];
    wga_material_t* materials;
};

struct wga_point_t {
    float x;
    float y;
};

struct wga_rt_group_t {
    std::uint8_t flag[2];
    double value[4];
};

// The WGA measurement code's working state, reset by wga_reset_info.
struct wga_runtime_t {
    std::uint8_t laserState;
    // Cleared whenever the laser check fails.
    std::uint8_t magValid[SYS_MAX_MAGS];
    double magValueA[SYS_MAX_MAGS];
    double magValueB[SYS_MAX_MAGS];
    std::int32_t magCount[SYS_MAX_MAGS];
    std::int64_t magTimeA[SYS_MAX_MAGS];
    std::int64_t magTimeB[SYS_MAX_MAGS];
    wga_rt_group_t group[10];
    double extra[6];
};

struct wga_info_t {
    char* materialsFile;
    wga_mags_t* mags;
    // The camera-half label map and mask that the WGA switch-on sizes to
    // the camera frame, and whether they are set up.
    mat_i2_t labelMap;
    mat_u1_t mask;
    std::uint8_t matrixValid;
    // How many camera halves the label map tells apart (1 or 2).
    std::int32_t nChannels;
    double runValue[2];
    double dmiScale;
    double imageRot;
    double sysCoef[4];
    double zeroPtPos[2];
    double disper[SYS_MAX_MAGS][WGA_N_DISPER];
    double avgK0[SYS_MAX_MAGS][WGA_N_DISPER];
    wga_point_t dmiCenter[SYS_MAX_MAGS];
    wga_point_t tiltCenter[SYS_MAX_MAGS];
    std::int64_t zeroGagePeriod;    // seconds
    std::int64_t temperaturePeriod; // seconds
    double temperatureTol;
    // Per system magnification, the index of the allowed WGA magnification
    // that matches it; -1 none.
    std::int32_t magIndex[SYS_MAX_MAGS];
    wga_runtime_t runtime;
    char* logFile;
    std::int32_t logLimit;
    std::int32_t logKeep;
};

struct sysinfo_t {
    // Identity and file bookkeeping.
    char* calFilePath;
    std::int32_t calFd;
    char* instrName;
    std::int32_t fgType; // fg_type_t
    std::uint8_t sysIndex;
    std::uint8_t calUnit;
    std::int32_t fgVersion;
    std::uint8_t unit;
    std::uint16_t yyww;
    std::int32_t serialNumber;
    std::uint8_t serialR;
    std::int32_t instrBdType; // instr_bd_type_t
    std::uint8_t instrSwVersion;
    std::uint8_t instrSwVersion2;
    std::int32_t systemType; // sys_type_t
    std::int32_t cameraType; // camera_type_t
    std::int32_t lightType;  // light_type_t
    sys_wavelength_t wavelength[SYS_MAX_WAVELENGTHS];

    // Magnifications.
    double nomMag[SYS_MAX_MAGS];
    double sysMag[SYS_MAX_MAGS];
    std::int32_t nMags;
    double scanCal[2];

    // Light level.
    llc_cfg_t llc[2];
    std::uint8_t llcSel;
    std::int32_t llcOptions;

    // Scanner and ramps.
    std::int32_t rampMux;
    std::int32_t pztPwr;
    pifoc_info_t* pifocInfo;
    std::int32_t pifocPolarity;
    // Either SB_RAMP_CONFIG_DEFAULT, which is never freed, or a copy.
    const char* rampConfigFile;
    std::uint8_t rampCfgOrder;
    rr_ramp_info_t* ramps;
    std::int32_t nRamps;
    std::int32_t nPmiRamps;
    std::int32_t curRamp;
    std::uint8_t rampSlot[SYS_RAMP_SLOTS];

    // Board link.
    char* instrComm;
    sio_handle_t instrLink;

    // Camera.
    std::uint16_t cameraDark;
    std::uint16_t adcClock;
    char* cameraFile[SYS_MAX_CAMERA_FILES];
    std::int32_t cameraSplitAxis;
    std::int32_t cameraSplit[2];
    cam_trans_t cameraTrans[SYS_MAX_MAGS];
    std::uint8_t cameraAlign; // camera_align_t
    double cameraRate;
    std::int32_t cameraPll;
    bad_pixel_t badPixel[SYS_MAX_BAD_PIXELS];
    std::uint8_t bpixFlag;
    char* bpixFile;
    std::int32_t nBadPixels;
    bpix_cam_t* badPixelTable;
    std::int32_t cameraOptions;
    std::uint8_t cameraConfig[SYS_CAMERA_CONFIG_BYTES];
    acq_info_t acqInfo;
    // The two halves of a split camera image.
    wn_window_t cameraSplitWindow[2];

    // Motion.
    char* motionCtrlFile;
    char* motionCtrlKind;
    mc_info_t* motionCtrlInfo; // not owned here
    float zAxisCal;
    double zAxisBacklash;
    std::uint8_t zEncoder;
    std::uint8_t zExternalClosedLoop;
    double xAxisBacklash;
    double yAxisBacklash;

    // Position instrument.
    std::int32_t posInstrType; // posinstr_type_t
    char* posInstrDevice;
    char* posInstrConfig;
    std::int64_t posInstrHandle;
    void* posInstrData;
    std::uint8_t posInstrWavelength;
    double posInstrRefIndex;
    std::uint8_t posInstrCountValid;
    std::uint8_t posInstrReadingOk;
    std::uint8_t posInstrInitialised;
    std::uint8_t posInstrReserved;
    std::int32_t posInstrLastCount;
    double posInstrPosition;
    double posInstrZeroOffset;

    // Temperature sensor and light-level instrument.
    std::int32_t tempSensorType; // temp_sensor_type_t
    char* tempSensorPort;
    sio_handle_t tempLink;
    std::int32_t llcInstrType; // llc_instr_type_t
    char* llcInstrPort;
    sio_handle_t llcInstrLink;

    // Turret, zoom and the WGA systems.
    std::int32_t turret[2];
    std::int32_t zoom;
    std::int32_t zoomPosCount;
    std::uint8_t turretPos;
    // The last turret byte that a brush-motor PDO reported.
    std::uint8_t turretPdo1;
    // The zoom and diffuser-disk node's target velocity, as last written.
    float zoomDdTargetVel;
    std::uint8_t invertData;
    wga_info_t* wgaInfo;
    std::uint8_t touchScreen;
    sdc_cal_t sdcCal[SYS_N_SDC_ROWS];
    float radCrvFocCal;
    float radCrvPwrCal;

    // CAN systems.
    std::uint8_t noIntensAvg;
    std::uint8_t expectPzt;
    std::uint8_t expectLaps;
    std::uint8_t expectWand;
    std::uint8_t expectZoom;
    std::uint8_t ringSpot;
    std::uint8_t expectDualBrushMotor;
    std::uint8_t expectFocusNdw;
    std::uint8_t nodePresent[SYS_N_NODES];
    can_info_t* canInfo;

    // Files and parameters of the motion axes.
    char* pendentMenu;
    char* axisComp[SYS_N_AXES];
    pid_vals_t* pidVals[SYS_N_AXES];

    // Wave monitor.
    char* wmComm;
    sio_handle_t wmLink;
    std::int64_t wmCalTime;
    std::uint8_t wmCalibrated;
    float wmSysGain;
    float wmAdcGain[4];
    std::uint16_t wmAdcOffs[4];
    double wmPhsOffs[3];
    std::int32_t wmCalFormat;
    double wmMonOPD;
    double wmTuneRange[2]; // min, max
    double wmMonRange[2];
    double wmTuneRate[2];
    double wmMonRate[2];
    std::int32_t wmMaxBuckets[2]; // bucket count, byte size
    std::uint8_t wgasiInvertData;
    std::int32_t absWaveMeter;
    char* absWaveMeterPort;
    dynwavegen_t* dynWaveGen;

    // Tail.
    std::uint16_t sleepTimeout; // seconds
    float diffDiskRate;         // -1: not set
    float diffDiskFraction;
    klv_enc_zoom_t* klvEncZoom;
    radius_scale_t encodedRadiusScale;
    radius_scale_t intfRadiusScale;

    // Instrument state kept by the switch-on and switch-off sequences.
    std::uint8_t instrOn;
    std::int32_t scannerKind; // 1 PIFOC, 2 PZT, 0 none
    std::uint8_t largeApAvailable;
    std::int32_t pztKind; // 0 none, 1 PIFOC, 2 PZT
    std::uint8_t largeApertureActive;
    std::uint8_t largeApPzt;
    // How far the switch-on got since the last switch-off: 0 not tried, 1
    // tried, 2 its sequence done (the configuration checks may still have
    // failed). The switch-off releases what it reached.
    std::uint8_t instrOnReached;
    // A WGA switch-on of this system completed: later ones say "reset" and
    // check the laser first. Kept for the process, as the hardware fields.
    std::uint8_t wgaReinit;
};

// As sys_start_record leaves them, from program start. The C library (and a
// sanitizer's runtime) has a function of the same name; inside a namespace
// the records' linker name is our own, so no program can be linked against
// that function instead of them.
namespace pm_records {
extern sysinfo_t sysinfo[SYS_MAX_SYSTEMS];
}
using pm_records::sysinfo;

// A record as at program start: every byte zero, except the serial links,
// which are closed (SIO_CLOSED), and posInstrHandle, which is -1. It owns nothing: free what it owned first.
void sys_start_record(sysinfo_t* si);

// The ramp configuration file name of a reset record.
extern const char SB_RAMP_CONFIG_DEFAULT[];

// Resets the configuration part of a record and frees what it owns; the
// fields that describe the hardware found or opened are kept.
void sb_init_sysinfo(sysinfo_t* si);
// Resets the record as sb_init_sysinfo does and frees besides what that
// reset keeps: the calibration file's path, the wave monitor's port, the
// scanner description, the dynamic wave generator and the ramp table of the
// switch-on. Afterwards the record owns no memory. For a system the host is
// done with, once its devices are closed: the links stay as they are, and
// so do the motion-info record, which the host releases after
// mc_close_controller, and the position instrument's data, which its
// driver's close releases.
void sb_free_sysinfo(sysinfo_t* si);
// Releases every record's samples and the ramp table; nRamps and nPmiRamps 0.
void sb_free_ramp_table(sysinfo_t* si);

// A copy of a text through the allocation hooks, for a text field of the
// record (the old one is freed once the copy is made); null copies as null.
// Out of memory gives ERR_NO_MEM and leaves the field; the caller reports.
err_code_t sb_set_text(char** field, const char* text);
void sb_free_text(char** field);
// The same for rampConfigFile, whose default is a shared constant that is
// never freed; null gives the default back.
err_code_t sb_set_ramp_config_file(sysinfo_t* si, const char* name);

// Sub-records. Each allocation does nothing when the sub-record exists; a
// null record gives ERR_INVALID_PARAM, and each failure is printed.
err_code_t klv_enc_zoom_alloc(sysinfo_t* si);
void klv_enc_zoom_free(sysinfo_t* si);
bool klv_enc_zoom_is_enabled(const sysinfo_t* si);
bool klv_enc_zoom_enabled(const sysinfo_t* si);

err_code_t can_alloc_info(sysinfo_t* si);
void can_free_info(sysinfo_t* si);

err_code_t sys_alloc_dynwavegen(sysinfo_t* si);
void sys_free_dynwavegen(sysinfo_t* si);

err_code_t sys_alloc_pifoc_info(sysinfo_t* si);
void sys_free_pifoc_info(sysinfo_t* si);

err_code_t sys_alloc_pid_vals(sysinfo_t* si, int axis);

err_code_t wga_alloc_info(sysinfo_t* si);
void wga_free_info(sysinfo_t* si);
void wga_reset_info(wga_info_t* wi);
