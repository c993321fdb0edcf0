// The wave monitor of wavelength-tuned systems: its ASCII command protocol
// at 115200 8N1 (text, then CR; ACK, NAK or data and ACK back), the commands
// that switch the laser, read its status and calibration and request tuning
// ramps, the calibration read and printout, the ramp table of these systems
// and the tuning limits that every ramp request is checked against.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "base/serial.h"

struct sysinfo_t;
struct arr_u1_t;

constexpr std::uint8_t WM_ACK = 0x06;
constexpr std::uint8_t WM_NAK = 0x15;

// Flag bits of the status reply.
constexpr std::uint32_t WM_FLAG_CALIBRATED = 0x1;
constexpr std::uint32_t WM_FLAG_LASER_ON = 0x8000;
constexpr std::uint32_t WM_FLAG_CAL_FORMAT2 = 0x40000000;
constexpr std::uint32_t WM_FLAG_CAL_FORMAT1 = 0x80000000;
constexpr std::uint32_t WM_CAL_FORMAT_BITS = 0xF0000000;

// The largest bucket count of a ramp request.
constexpr int WM_MAX_BUCKETS = 3800;

// The reply of "MS?": nine little-endian words.
struct wm_status_t {
    std::int32_t word0;
    float word1;
    float word2;
    float maxRange; // millions of the base unit
    float minRate;
    float maxRate;
    std::uint32_t calAge; // seconds since the monitor was calibrated
    std::int32_t status;
    std::int32_t flags;
};

// The reply of "CC?" in the second calibration format.
struct wm_cal_t {
    float adcGain[4];
    float sysGain;
    std::uint16_t adcOffs[4];
    float phsOffs[3];
};

enum wm_resp_t {
    WM_RESP_ACK = 1,
    WM_RESP_READ = 2,
    WM_RESP_READ_ACK = 3,
    WM_RESP_SIZE_READ_ACK = 4,
};

struct wm_ramp_req_t {
    std::int32_t nBuckets;
    double range;
};

struct wm_ramp_limits_t {
    double minRate;
    double maxRate;
    double minRange;
    double maxRange;
};

// Port and protocol. A link of 0 was never given out by the serial layer:
// nothing is ever sent to it or closed through it.
err_code_t wm_comm_open_fd(sio_handle_t* link, const char* device);
err_code_t wm_comm_open(sysinfo_t* si);
err_code_t wm_comm_close(sio_handle_t* link);
err_code_t wm_flush_inp(sio_handle_t link);
// Input still waiting is dropped first: the monitor sends nothing of its
// own, so it can only be a late reply to an earlier command.
err_code_t wm_comm_write(sio_handle_t link, const char* command);
// Reads one reply of the kind into the buffer, whose earlier block it
// reuses; the first byte waits timeout_s seconds (10 when below 1). On a
// failure the buffer is released (releasing it again is harmless), and what
// the monitor sends within a short settle time after it is dropped.
err_code_t wm_comm_read(sio_handle_t link, arr_u1_t* buffer, int respLen, int elemSize, int kind,
                        int timeout_s);
err_code_t wm_comm_write_rd(sio_handle_t link, const char* command, arr_u1_t* buffer, int respLen,
                            int elemSize, int kind, int timeout_s);

// Commands.
err_code_t wm_read_laser_state(sio_handle_t link, int* state);
err_code_t wm_write_laser(sio_handle_t link, int on);
err_code_t wm_read_status(sio_handle_t link, wm_status_t* status);
err_code_t wm_write_mon_opd(sio_handle_t link, double opd);
err_code_t wm_write_sys_gain(sio_handle_t link, float gain);
err_code_t wm_read_sys_gain(sio_handle_t link, float* gain);
err_code_t wm_request_ramp(sio_handle_t link, int range, int buckets, int* reply0, int* reply1);
err_code_t wm_set_laser_with_wait(sio_handle_t link, int on);

// The monitor's calibration, read into the record and printed from it.
err_code_t wm_read_calibration(sysinfo_t* si);
void wm_print_calibration(const sysinfo_t* si);

// The ramp table of wavelength-tuned systems and the tuning limits.
err_code_t wm_init_ramp_info(sysinfo_t* si);
err_code_t wm_set_ramp_defaults(sysinfo_t* si);
err_code_t wm_init_default_ramps(sysinfo_t* si);
err_code_t wm_get_ramp_limits(const sysinfo_t* si, wm_ramp_limits_t* limits);
err_code_t wm_fill_ramp_request(const sysinfo_t* si, wm_ramp_req_t* req, int gain);
err_code_t wm_verify_ramp_in_limits(const sysinfo_t* si, const wm_ramp_req_t* req);
