// Board operations of the serial command sets that take more than one
// exchange or carry frames of their own shape: ramp transfer in blocks, the
// YQKL motors, turret and PIFOC readings, the readers of unsolicited reports,
// and the KLV align-view and ring-spot moves.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;
struct rr_ramp_hdr_t;

// Samples in one RAMP_DATA block.
constexpr int KX_RAMP_BLOCK = 512;

err_code_t kx_ramp_load(sysinfo_t* si, std::uint8_t slot, const rr_ramp_hdr_t* hdr);
// One RAMP_DATA frame of n samples (1 to KX_RAMP_BLOCK); status is set only on success.
err_code_t kx_ramp_data(sysinfo_t* si, int n, const std::uint16_t* samples, std::uint8_t* status);
err_code_t kx_load_ramp(sysinfo_t* si, std::uint8_t slot, const rr_ramp_hdr_t* hdr,
                        const std::uint16_t* samples);
err_code_t kx_start_loaded_ramp(sysinfo_t* si, std::uint8_t slot);
err_code_t kx_ramp_updaterate(sysinfo_t* si, std::uint8_t index, std::uint16_t rate);

err_code_t kx_motor_move(sysinfo_t* si, int motor, std::uint8_t value, int target);
err_code_t kx_motor_read(sysinfo_t* si, int motor, std::uint8_t* state);
err_code_t yq_move_turret(sysinfo_t* si, int position);

err_code_t kx_pc_adc_set(sysinfo_t* si, int mode, int gain, int flag, std::uint16_t rate);
err_code_t kx_pifoc_adcRead(sysinfo_t* si, int mode, std::int32_t* value);
err_code_t kx_pifoc_comp(sysinfo_t* si, std::int32_t* min, std::int32_t* max, std::int32_t* first,
                         std::int32_t* mid, std::int32_t* last, std::int32_t* word1, std::int32_t* word2);
// hdr may be null (gain 2, rate 625).
err_code_t kx_pifoc_measure_leakage(sysinfo_t* si, const rr_ramp_hdr_t* hdr, std::int32_t* value);
err_code_t kx_ramp_comp_load(sysinfo_t* si, std::uint8_t slot, const rr_ramp_hdr_t* hdr);

// Report kinds.
enum kx_report_kind_t {
    KX_REPORT_FKEY = 0,
    KX_REPORT_ALIGN_VIEW = 1,
    KX_REPORT_RING_SPOT = 2,
    KX_REPORT_KEZ_FKEY = 10,
    KX_REPORT_KEZ_ALIGN_VIEW = 11,
};
enum kx_pos_report_kind_t { KX_POS_REPORT_ZOOM = 0, KX_POS_REPORT_TURRET = 1 };

err_code_t kx_read_report(sysinfo_t* si, int* kind, int* value);
err_code_t kx_read_report2(sysinfo_t* si, int* kind, int* value);
err_code_t kx_read_report_value(sysinfo_t* si, int* value);
err_code_t kx1_read_pos_report(sysinfo_t* si, int* kind, int* value);
// What a report frame (report code, value byte) means to each reader; the
// readers' results once the frame is in hand.
err_code_t kx_report_meaning(std::uint8_t code, std::uint8_t value, int* kind, int* out);
err_code_t kx_report2_meaning(std::uint8_t code, std::uint8_t value, int* kind, int* out);
void kx1_pos_report_meaning(std::uint8_t code, std::uint8_t value, int* kind, int* out);

err_code_t kx_change_alignview(sysinfo_t* si, int position, int wait);
err_code_t kx_change_ringspot(sysinfo_t* si, int position, int wait);
err_code_t kx_av_moving(sysinfo_t* si, std::uint8_t* moving);
err_code_t kx_rs_moving(sysinfo_t* si, std::uint8_t* moving);
