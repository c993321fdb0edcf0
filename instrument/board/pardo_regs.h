// The Pardo board's register layer: 8-bit registers on port-I/O unit 0 that
// drive the zoom, shutter, light level, PZT DAC and the board's paged ramp
// memory. The layer returns its own status codes (pardo_status), not the
// shared error codes; the pardo_ wrappers translate them.
#pragma once

#include <cstdint>

enum pardo_status : int {
    PARDO_OK = 0,
    PARDO_ZOOM_TIMEOUT = 4,
    PARDO_ZOOM_OVERCURRENT = 5,
    PARDO_BAD_SLOT = 16,
    PARDO_SLOT_NOT_LOADED = 32,
    PARDO_NOT_INITIALISED = 256,
    PARDO_IO_FAILED = 512,
    PARDO_BAD_RAMP = 1024,
    PARDO_RAMP_FAULT = 2048,
};

enum pardo_ramp_flags : int {
    PARDO_RAMP_RUNNING = 1,
    PARDO_RAMP_STACK_FAULT = 2,
    PARDO_RAMP_GROUND_FAULT = 4,
    PARDO_RAMP_HV_OFF = 8,
    PARDO_RAMP_INST_SUPPLY_FAULT = 0x40,
    PARDO_RAMP_CTRL_SUPPLY_FAULT = 0x80,
};

constexpr int PARDO_RAMP_SLOTS = 4;
constexpr std::int32_t PARDO_SLOT_WORDS = 0x4000;
constexpr int PARDO_SCALED_MAX = 15883;
constexpr int PARDO_DAC_POWER_ON = -7692;
constexpr int PARDO_DAC_POWER_OFF = -8192;

int pardoHwInit();
int pardoHwDone();
// The layer's own failure lines go to the standard output while this is set
// (the default).
void pardoSetVerbose(int on);

int pardoMotorControl(int mask, int bits);
int pardoRampControl(int mask, int bits);
int pardoReadBoardVersions(int* low, int* high);
int pardoReadBoardType(int* type);

int pardoZoomCtrl(int position);
int pardoZoomStop();
int pardoReadZoomPos0(int* on);
int pardoReadZoomPos1(int* on);
int pardoReadZoomOC(int* on);
int pardoZoomClearOC();
int pardoWriteShutter(int open);

int pardoReadCtrlrFault(int* fault);
int pardoReadInstFault(int* fault);
int pardoReadHvOn(int* on);
int pardoReadReg0Bit5(int* on);
int pardoReadReg14Bit1(int* on);
int pardoReadReg14Bit2(int* on);
int pardoReadStackFault(int* on);
int pardoReadGroundFault(int* on);
int pardoReadRampBusy(int* on);
int pardoClearStackFault();
int pardoClearGroundFault();
int pardoPztSupplyA(int on);
int pardoPztSupplyB(int on);
int pardoWriteRampAux(int on);

int pardoWriteLLC(int value);
int pardoReadLLC(int* value);

// DAC levels are signed 14-bit values: the registers take the 14 low bits.
int pardoWritePztDac(int value);
int pardoReadPztDac(int* value);
int pardoReadPztDacCached(int* value);
int pardoSlewPztDac(int target);
int pardoPztPower(int on);

int pardoSetRampPage(std::int32_t address);
int pardoReadRampWord(std::int32_t address, std::uint16_t* value);
int pardoWriteRampWord(std::int32_t address, std::uint16_t value);
int pardoRampLoad(int slot, double scale, std::int32_t count, std::uint16_t update,
                  const std::uint16_t* samples);
int pardoRampStart(int slot);
int pardoReadRampStatus(int* flags);

// Shared with the external light-level unit, which records the level it
// last set here.
bool pardo_hw_initialised();
void pardo_set_cached_llc(int value);
