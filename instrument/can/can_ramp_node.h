// The bridge node (127) as a CANopen node of its own: ramp tables, supply
// status and configuration, frame-grabber trigger, sync generator, digital
// output and alignment diode; and the PZT-ramp nodes (triple PZT 62, large
// aperture 52) that drive the ramps of the PZT systems, chosen by rampMux.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct rr_ramp_info_t;
struct sysinfo_t;

// Bridge firmware predicates on the record's firmware bytes.
bool can_bridge_fw_gt_1_11(const sysinfo_t* si);
bool can_bridge_fw_gt_5_5(const sysinfo_t* si);
bool can_bridge_fw_gt_6_2(const sysinfo_t* si);

// The bridge's byte count of one ramp table.
constexpr std::uint32_t CAN_RAMP_TABLE_BYTES = 32768;

// n is a ramp table, 0 to 3.
err_code_t can_read_ramp_valid(sysinfo_t* si, int n, std::uint8_t* valid);
err_code_t can_write_ramp_trigger(sysinfo_t* si, int n, const rr_ramp_info_t* ramp);
err_code_t can_write_ramp_rate(sysinfo_t* si, int n, float rate);
// CAN_RAMP_TABLE_BYTES of samples.
err_code_t can_write_ramp_data(sysinfo_t* si, int n, const void* samples);
err_code_t can_read_bridge_status(sysinfo_t* si, std::uint8_t* status);
err_code_t can_write_fg_trigger(sysinfo_t* si, std::uint16_t value);
err_code_t can_bridge_read_config(sysinfo_t* si, std::uint16_t* config);
err_code_t can_bridge_write_config(sysinfo_t* si, std::uint16_t config);
err_code_t can_write_syncgen(sysinfo_t* si, float frequency);
err_code_t can_bridge_write_digitalout(sysinfo_t* si, std::uint8_t value);
err_code_t can_bridge_read_digitalout(sysinfo_t* si, std::uint8_t* value);
err_code_t can_set_align_illumination_diode(sysinfo_t* si, bool on);

// The bridge's ramp engine; with a PI digital scanner the scanner's own
// ramp objects instead.
err_code_t can_ramp_start(sysinfo_t* si);
err_code_t can_read_ramp_status(sysinfo_t* si, std::uint8_t* status);
err_code_t can_write_ramp_select(sysinfo_t* si, int n);
// Up to 20 status reads 100 ms apart; ERR_RAMP_WAIT_TIMEOUT while busy.
err_code_t can_wait_ramp_idle(sysinfo_t* si);
// Stores the time of the write as the PIFOC record's levelTime.
err_code_t can_write_pifoc_offset(sysinfo_t* si, std::int32_t offset, bool wait);
// The PIFOC offset of the first bipolar ramp of the table, else of the
// first unipolar one, set up and written at switch-on.
err_code_t can_init_pifoc_offset(sysinfo_t* si, bool wait);
// Selects the ramp's instrument slot, checks a PI scanner's ramp before the
// entry's first start, checks that the slot holds a valid ramp and that the
// engine is idle, starts it and remembers when.
err_code_t can_start_ramp(sysinfo_t* si, int index);
// Sets the PI scanner triggering bit where the bridge and the scanner have it.
err_code_t can_enable_pi_scanner_trigger(sysinfo_t* si);

// PI digital scanner objects on the bridge; ERR_INVALID_PARAM without one.
int can_pi_max_ramp_select(const sysinfo_t* si);
err_code_t can_pi_ramp_start(sysinfo_t* si);
err_code_t can_write_pi_ramp_select(sysinfo_t* si, int n);
// 3 while a ramp runs, else 0.
err_code_t can_read_pi_ramp_status(sysinfo_t* si, std::uint8_t* status);
err_code_t can_read_pi_ramp_amplitude(sysinfo_t* si, std::int32_t* amplitude);
err_code_t can_read_pi_ramp_velocity(sysinfo_t* si, std::int32_t* velocity);
// An unsigned integer that the scanner answers through its interface object
// 0x2041 on the bridge: subindex, and 1, 2 or 4 bytes, little-endian.
err_code_t can_read_pi_serial_integer(sysinfo_t* si, std::uint8_t subindex, std::uint32_t length,
                                      std::uint32_t* value, const char* caller);
// Has a PI 751 scanner load its tables, waits 2 s for it and reads how many
// it has loaded.
err_code_t can_pi_load_ddl_tables(sysinfo_t* si, std::uint32_t* count);

// PZT-ramp node of rampMux.
err_code_t can_pztramp_start(sysinfo_t* si);
err_code_t can_read_pztramp_status(sysinfo_t* si, std::uint8_t* status);
err_code_t can_write_pztramp_select(sysinfo_t* si, int n);
err_code_t can_read_pztramp_valid(sysinfo_t* si, int n, std::uint8_t* valid);
err_code_t can_write_pztramp_trigger(sysinfo_t* si, int n, const rr_ramp_info_t* ramp);
err_code_t can_write_pztramp_rate(sysinfo_t* si, int n, float rate);
err_code_t can_write_pztramp_data(sysinfo_t* si, int n, const std::uint16_t* samples, int count);
err_code_t can_write_pztramp_gain(sysinfo_t* si, int n, int channel, std::uint16_t value);
// The PZT fault bits: the top byte of the node's error register.
err_code_t can_read_pztramp_errchk(sysinfo_t* si, std::uint8_t* faults);
