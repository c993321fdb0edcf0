// The one-exchange board operations of the four serial command sets: each
// picks its code from the set of the record's board kind, refuses what the
// board does not have, tests its arguments, and sends one frame over the
// record's link. Out-parameters are written only after a good exchange.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

// Generic senders: the caller looked code and request LEN up in the board's
// kx_cmd_len_table. An ACK is expected, except for kx_query, which takes a
// data reply into buffer (KX_BUF_SIZE bytes): echoed code at index 0, data
// byte k at index k + 1.
err_code_t kx_send_cmd(sysinfo_t* si, std::uint8_t code, std::uint8_t len);
err_code_t kx_send_byte(sysinfo_t* si, std::uint8_t code, std::uint8_t len, std::uint8_t value);
err_code_t kx_send_2bytes(sysinfo_t* si, std::uint8_t code, std::uint8_t len, std::uint8_t first,
                          std::uint8_t second);
err_code_t kx_send_word(sysinfo_t* si, std::uint8_t code, std::uint8_t len, std::uint16_t value);
err_code_t kx_send_long(sysinfo_t* si, std::uint8_t code, std::uint8_t len, std::uint32_t value);
err_code_t kx_query(sysinfo_t* si, std::uint8_t code, std::uint8_t len, std::uint8_t* buffer);

err_code_t kx_power_check(sysinfo_t* si, std::uint8_t* error_byte);
err_code_t kx_pzt_set(sysinfo_t* si, std::uint16_t v1, std::uint16_t v2, std::uint16_t v3);
err_code_t kx_pzt_power(sysinfo_t* si, int on);
err_code_t kx_write_llc(sysinfo_t* si, int level);
err_code_t kx_read_llc(sysinfo_t* si, int* level);
err_code_t kx_write_llcMode(sysinfo_t* si, std::uint8_t mode, int value);
err_code_t kx_read_llcMode(sysinfo_t* si, std::uint8_t* mode);
err_code_t kx_ee_serial_set(sysinfo_t* si, std::int32_t serial);
err_code_t kx_ee_serial_read(sysinfo_t* si, std::int32_t* serial);
err_code_t kx_ee_camera_set(sysinfo_t* si, std::uint8_t camera_type);
err_code_t kx_ee_camera_read(sysinfo_t* si, std::uint8_t* camera_type);
err_code_t kx_ee_light_set(sysinfo_t* si, std::uint8_t light_type);
err_code_t kx_ee_light_read(sysinfo_t* si, std::uint8_t* light_type);
err_code_t kx_ee_system_set(sysinfo_t* si, std::uint8_t system_type);
err_code_t kx_ee_system_read(sysinfo_t* si, std::uint8_t* system_type);
err_code_t kx_ee_sysdate_set(sysinfo_t* si, std::uint16_t date);
err_code_t kx_ee_sysdate_read(sysinfo_t* si, std::uint16_t* date);
err_code_t kx_ee_instrbd_set(sysinfo_t* si, std::uint8_t board);
err_code_t kx_ee_instrbd_read(sysinfo_t* si, std::uint8_t* board);
err_code_t kx_adc_p12_read(sysinfo_t* si, std::uint8_t* reading);
err_code_t kx_adc_n15_read(sysinfo_t* si, std::uint8_t* reading);
err_code_t kx_adc_p15_read(sysinfo_t* si, std::uint8_t* reading);
err_code_t kx_adc_p200_read(sysinfo_t* si, std::uint8_t* reading);
err_code_t kx_syserr(sysinfo_t* si, std::uint8_t* error_byte);
err_code_t kx_pzt_chk(sysinfo_t* si, std::uint8_t* error_byte);
err_code_t kx_reset_uart(sysinfo_t* si);
err_code_t kx_read_io(sysinfo_t* si, int address, std::uint8_t* value);
err_code_t kx_write_io(sysinfo_t* si, int address, std::uint8_t value);
err_code_t kx_sw_version(sysinfo_t* si, std::uint8_t* version);
err_code_t kx_ramp_dac(sysinfo_t* si, std::uint16_t value);
err_code_t kx_ramp_complete(sysinfo_t* si);
err_code_t kx_ramp_idle(sysinfo_t* si, std::uint8_t* idle);
err_code_t kx_ramp_start(sysinfo_t* si, std::uint8_t slot);
err_code_t kx_ramp_delete(sysinfo_t* si, std::uint8_t slot);
// slots: 12 bytes, all 255 first, then as many as the board's reply holds.
err_code_t kx_ramp_request(sysinfo_t* si, std::uint8_t* slots);
err_code_t kx_camera_res(sysinfo_t* si, std::uint8_t resolution);
err_code_t kx_custom_camera(sysinfo_t* si);
err_code_t kx_ramp_abort(sysinfo_t* si);
err_code_t kx_zoompos_report(sysinfo_t* si, int on);
err_code_t kx_turretpos_report(sysinfo_t* si, int on);
err_code_t kx_lczdrive(sysinfo_t* si, std::uint8_t value);
err_code_t kx_read_expansion_bd(sysinfo_t* si, std::uint8_t* value);
err_code_t kx_pzt_type(sysinfo_t* si, std::uint8_t kind);
err_code_t kx_pzt3_disconnect(sysinfo_t* si, std::uint8_t value);
err_code_t kx_pc_ramp_done(sysinfo_t* si);
err_code_t kx_pifoc_level(sysinfo_t* si, std::uint16_t level);
err_code_t kx_pifoc_reset(sysinfo_t* si, std::uint16_t value, std::uint8_t flag);
err_code_t kx_wand(sysinfo_t* si, std::uint8_t value);
err_code_t kx_wand_motion(sysinfo_t* si, std::uint8_t* value);
err_code_t kx_av_mode(sysinfo_t* si, std::uint8_t* mode);
err_code_t kx_llc_stable(sysinfo_t* si, std::uint8_t* stable);
err_code_t kx_lock_pos(sysinfo_t* si, std::uint8_t value);
err_code_t kx_video_pr(sysinfo_t* si);
err_code_t kx_tolvar_init(sysinfo_t* si);
err_code_t kx_tolvar_pos(sysinfo_t* si, std::int32_t* position, std::uint8_t* status1, std::uint8_t* status2);
err_code_t kx_tolvar(sysinfo_t* si, std::uint8_t* value);
err_code_t kx_pzt3(sysinfo_t* si, std::uint8_t* connected);
err_code_t kx_pzt3_reset(sysinfo_t* si);
err_code_t kx_pzt3_status(sysinfo_t* si, std::uint8_t* trips);
err_code_t kx_pzt3_pwrchk(sysinfo_t* si, std::uint8_t* on);
err_code_t kx_pzt3_ramp(sysinfo_t* si, std::uint16_t g1, std::uint16_t g2, std::uint16_t g3);
err_code_t kx_dd_voltchk(sysinfo_t* si, std::uint8_t* error_byte);
err_code_t kx_wand_mode2(sysinfo_t* si, std::uint8_t* value);
err_code_t kx_shutter_state(sysinfo_t* si, int on);
err_code_t kx_shutter_output(sysinfo_t* si, std::uint8_t code);
err_code_t wga_read_tdx_lockedp(sysinfo_t* si, std::uint8_t* locked);
err_code_t wga_read_tdx_measerr(sysinfo_t* si, std::uint8_t* error);
err_code_t wga_reset_tdx(sysinfo_t* si);

err_code_t kx_read_eeprom_info(sysinfo_t* si, std::uint8_t* system_type, std::uint8_t* camera_type,
                               std::uint8_t* light_type, std::uint8_t* board, std::int32_t* serial,
                               std::uint16_t* date);
err_code_t kx_write_eeprom_info(sysinfo_t* si);

// Shared with the multi-step procedures: one exchange of a command in an
// explicit set, arguments as given, reply data (without echo and CHK) into
// data when the command has a reply; nothing checked about the board.
err_code_t kx_exchange(sysinfo_t* si, int set, int cmd, const std::uint8_t* args, int nargs,
                       std::uint8_t* data);
// The same in the set of the record's board.
err_code_t kx_exchange_board(sysinfo_t* si, int cmd, const std::uint8_t* args, int nargs, std::uint8_t* data);
