// The position-instrument drivers that the dispatcher reaches through a
// table rather than by a direct call: those on the CAN bus, the HBDMI
// board, the encoder display library, the VDX controller's DMI, the
// instrument board's Tolvar counter and the motion controller's Z encoder.
// Each entry has the driver's own signature, so a test can stand in for one
// driver while the others stay real.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "config/sysinfo.h"

// TDX77 on the CAN DMI node, DMI behind the VDX controller, Renishaw
// behind a StepNet node: open, init with a reset request, and a read in
// millimetres at a refractive index.
struct pi_dmi_driver_t {
    err_code_t (*open)(sysinfo_t* si);
    err_code_t (*init)(sysinfo_t* si, std::uint8_t reset);
    err_code_t (*read_pos)(sysinfo_t* si, double refractive_index, double* mm);
};

// A StepNet drive: its read scales the counts by its own factor.
struct pi_stepnet_driver_t {
    err_code_t (*open)(sysinfo_t* si);
    err_code_t (*init)(sysinfo_t* si, std::uint8_t reset);
    err_code_t (*read_pos)(sysinfo_t* si, double* mm);
};

struct pi_hbdmi_driver_t {
    err_code_t (*open)(sysinfo_t* si);
    err_code_t (*init)(sysinfo_t* si);
    // Channel 0 reads the primary channel.
    err_code_t (*read_pos)(sysinfo_t* si, int channel, double refractive_index, double* mm);
};

struct pi_usded2_driver_t {
    err_code_t (*open)(sysinfo_t* si, std::uint8_t reset);
    err_code_t (*pos)(sysinfo_t* si, double* value);
};

struct pi_tolvar_driver_t {
    err_code_t (*init)(sysinfo_t* si, int* status);
    err_code_t (*pos)(sysinfo_t* si, std::int32_t* count, int* status);
};

// The Z encoder is read through the motion record and its driver table; both
// operations print their own failures, and the read stores posInstrPosition
// in millimetres.
struct pi_zencoder_driver_t {
    err_code_t (*init)(sysinfo_t* si);
    err_code_t (*read_pos)(sysinfo_t* si);
};

struct pi_driver_seams_t {
    pi_tolvar_driver_t tolvar;
    pi_hbdmi_driver_t hbdmi;
    pi_zencoder_driver_t zencoder;
    pi_usded2_driver_t usded2;
    pi_dmi_driver_t tdx77;
    pi_dmi_driver_t vdx_tdx77;
    pi_dmi_driver_t renishaw_stepnet;
    pi_stepnet_driver_t stepnet;
};

// The table the dispatcher calls. Tests may replace entries; the state reset
// puts back the drivers that are built in.
extern pi_driver_seams_t pi_drivers;

// The built-in table: a driver that exists is entered here, in
// pi_driver_seams.cpp, by its own functions.
pi_driver_seams_t pi_builtin_drivers();
