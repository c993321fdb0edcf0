/*
 * Builds the multi-step board procedures on top of the single exchanges. Ramps are loaded in
 * blocks, each retried once and closed by RAMP_COMPLETE, and a ramp start is guarded by an idle
 * query. Turret, align-view and ring-spot moves poll until the board reports arrival, and PIFOC
 * ADC reads reject saturated values and rescale by the board's shift byte. Unsolicited report
 * frames are read and decoded. Commands go through the local exchange wrapper to kx_exchange_board
 * after a board-kind test, while ramp-data frames and report frames use the record's link
 * directly.
 */
#include "instrument/board/kx_procs.h"

#include <cstdio>
#include <vector>

#include "base/hooks.h"
#include "base/one_of.h"
#include "base/sleep.h"
#include "config/ramp_types.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board/kx_link.h"
#include "instrument/board/kx_ops.h"
#include "instrument/inst_fail.h"
#include "instrument/instr_seams.h"

namespace {

// A ramp-data frame needs 6 + 2n bytes for n samples (five header bytes, the samples, one
// checksum), so this buffer has room for at most 549 samples.
constexpr int ramp_frame_size = 1104;
// Delay before each poll of a move; with turret_polls the turret gets 8 × 250 = 2000 units of
// u_sleep to arrive.
constexpr unsigned move_poll_ms = 250;
constexpr int turret_polls = 8;
// change_and_wait gives up only once this count is exceeded, so it polls at most 501 times.
constexpr int av_rs_max_polls = 500;
// Records with an instrSwVersion below this get ERR_NOT_IMPLEMENTED from the align-view and
// ring-spot move and moving queries.
constexpr int firmware_with_moves = 13;

// Big-endian split of a 16-bit value: 0x012C gives hi 0x01 and lo 0x2C; hi does not drop bits
// above 16, so callers mask first where the source is wider.
std::uint8_t hi(unsigned v) { return static_cast<std::uint8_t>(v >> 8); }
std::uint8_t lo(unsigned v) { return static_cast<std::uint8_t>(v); }

// Four reply bytes, most significant first, read as two's complement: FF FF FF FE gives -2.
std::int32_t signed_long_at(const std::uint8_t* d)
{
    return static_cast<std::int32_t>(std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 |
                                     std::uint32_t{d[2]} << 8 | d[3]);
}

// Two bytes, most significant first, sign-extended: FF FE gives -2, 00 05 gives 5.
std::int32_t short_at(const std::uint8_t* d) { return static_cast<std::int16_t>(d[0] << 8 | d[1]); }

// Both tests are false for a null record, so callers return ERR_WRONG_INSTR_BOARD, or 0 for the
// klv callers, instead of dereferencing it.
bool yqkl(const sysinfo_t* si) { return si != nullptr && si->instrBdType == INSTR_BD_YQKL; }
bool klv(const sysinfo_t* si) { return si != nullptr && si->instrBdType == INSTR_BD_KLV; }

// A reading scaled by 2^(4 - s), the board's shift byte; a shift byte above
// 4 scales down rather than shifting by a negative count.
std::int32_t scaled(std::int32_t value, std::uint8_t s)
{
    // The left shift goes through unsigned so a negative reading is not shifted as a signed value:
    // value 3 with s = 2 gives 3 << 2 = 12, s = 6 gives 3 >> 2 = 0, and any s above 35 shifts
    // right by 31.
    if (s <= 4)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << (4 - s));
    int right = s - 4 > 31 ? 31 : s - 4;
    return value >> right;
}

// True only for 0x007FFFFF and 0xFF800000, the largest and smallest 24-bit signed values after
// sign extension.
bool saturated(std::int32_t v)
{
    auto u = static_cast<std::uint32_t>(v);
    return u == 0x007FFFFFu || u == 0xFF800000u;
}

// The PIFOC saturation texts go to the print hook and to the diagnostic log.
void pifoc_diagnostic(sysinfo_t* si, const char* text)
{
    gl_PrintHook("%s", text);
    instr_log_pifoc_diagnostic(si, text);
}

// Passes a brace list as pointer and count to kx_exchange_board; {} sends no argument bytes, and
// callers that ignore the reply leave data null.
err_code_t exchange(sysinfo_t* si, int cmd, std::initializer_list<std::uint8_t> args,
                    std::uint8_t* data = nullptr)
{
    return kx_exchange_board(si, cmd, args.begin(), static_cast<int>(args.size()), data);
}

// One frame from the link as a report; a checksum mismatch or a frame too
// short to carry a value is a receive failure here.
err_code_t read_report_frame(sysinfo_t* si, const char* function, std::uint8_t* code, std::uint8_t* value)
{
    std::uint8_t buffer[KX_BUF_SIZE];
    int len = 0;
    // Only reads; no request is sent before the report frame is taken from the link.
    err_code_t err = ur_readKX(&si->instrLink, buffer, KX_RESP_REPORT, &len);
    // A NAK is treated like a bad checksum, and neither goes through inst_fail, while the
    // short-frame case below does.
    if (err == KX_READ_BAD_CHECKSUM || err == KX_READ_NAK)
        return ERR_KX_RECV_FAILED;
    if (err != 0)
        return err;
    if (len < 3)
        return inst_fail(function, ERR_KX_RECV_FAILED);
    *code = buffer[0];
    *value = buffer[1];
    return 0;
}

// The align-view and ring-spot changes share their checks and their wait.
err_code_t change_and_wait(sysinfo_t* si, int cmd, int position, int wait,
                           err_code_t (*moving)(sysinfo_t*, std::uint8_t*), err_code_t timeout)
{
    // The position is checked before the firmware version, so a bad position is ERR_INVALID_PARAM
    // on any firmware.
    if (position != 0 && position != 1)
        return ERR_INVALID_PARAM;
    if (si->instrSwVersion < firmware_with_moves)
        return ERR_NOT_IMPLEMENTED;
    err_code_t err = exchange(si, cmd, {static_cast<std::uint8_t>(position)});
    // Without wait the call returns as soon as the exchange succeeds, while the move may still be
    // running.
    if (err != 0 || !wait)
        return err;
    // Sleeps before each poll, including the first; a busy byte of 0 ends the wait, any other
    // value keeps polling until the limit gives the caller's timeout code.
    for (int polls = 0;; ++polls) {
        if (polls > av_rs_max_polls)
            return timeout;
        u_sleep(move_poll_ms);
        std::uint8_t busy = 0;
        if ((err = moving(si, &busy)) != 0)
            return err;
        if (busy == 0)
            return 0;
    }
}

} // namespace

// Sends 13 argument bytes: slot, the low bytes of rampID and polar, then nPoints, offset,
// trigStartAddr, trigEndAddr and updateRate as big-endian pairs; w keeps only the low 16 bits, so
// an nPoints of 0x11170 would go out as 0x1170.
err_code_t kx_ramp_load(sysinfo_t* si, std::uint8_t slot, const rr_ramp_hdr_t* hdr)
{
    if (!kx_is_kx_board(si))
        return ERR_WRONG_INSTR_BOARD;
    if (hdr == nullptr)
        return ERR_INVALID_PARAM;
    auto w = [](std::int32_t v) { return static_cast<unsigned>(v) & 0xFFFFu; };
    return exchange(si, KX_CMD_RAMP_LOAD,
                    {slot, lo(w(hdr->rampID)), lo(w(hdr->polar)), hi(w(hdr->nPoints)), lo(w(hdr->nPoints)),
                     hi(w(hdr->offset)), lo(w(hdr->offset)), hi(w(hdr->trigStartAddr)),
                     lo(w(hdr->trigStartAddr)), hi(w(hdr->trigEndAddr)), lo(w(hdr->trigEndAddr)),
                     hi(w(hdr->updateRate)), lo(w(hdr->updateRate))});
}

err_code_t kx_ramp_data(sysinfo_t* si, int n, const std::uint16_t* samples, std::uint8_t* status)
{
    if (!kx_is_kx_board(si))
        return ERR_WRONG_INSTR_BOARD;
    // The frame buffer holds one block of KX_RAMP_BLOCK samples.
    if (n < 1 || n > KX_RAMP_BLOCK)
        return inst_fail("kx_ramp_data", ERR_PARAM_OUT_OF_RANGE);
    if (samples == nullptr)
        return inst_fail("kx_ramp_data", ERR_INVALID_PARAM);
    // Layout: request length from kx_cmd_len_table, code, n as two bytes, a checksum of bytes 1 to
    // 3, then each sample high byte first, then a checksum of the 2n sample bytes.
    int set = kx_set_of_board(si->instrBdType);
    int code = kx_cmd_code(set, KX_CMD_RAMP_DATA);
    std::vector<std::uint8_t> frame(ramp_frame_size, 0);
    frame[0] = kx_cmd_len_table[set][code].request;
    frame[1] = static_cast<std::uint8_t>(code);
    frame[2] = hi(static_cast<unsigned>(n));
    frame[3] = lo(static_cast<unsigned>(n));
    frame[4] = ur_checksum(&frame[1], 3);
    for (int i = 0; i < n; ++i) {
        frame[5 + 2 * i] = hi(samples[i]);
        frame[6 + 2 * i] = lo(samples[i]);
    }
    frame[5 + 2 * n] = ur_checksum(&frame[5], 2 * n);
    // For n = 3 the write is 12 bytes: header at 0 to 4, samples at 5 to 10, sample checksum at
    // 11.
    err_code_t err = ur_writeKX(&si->instrLink, 6 + 2 * n, frame.data(), 1, 1);
    // status is read back from byte 1 of the frame buffer after the write returns.
    if (err == 0 && status != nullptr)
        *status = frame[1];
    return err;
}

err_code_t kx_load_ramp(sysinfo_t* si, std::uint8_t slot, const rr_ramp_hdr_t* hdr,
                        const std::uint16_t* samples)
{
    if (!kx_is_kx_board(si))
        return ERR_WRONG_INSTR_BOARD;
    // An nPoints of 0 needs no samples; then only RAMP_LOAD and RAMP_COMPLETE are sent.
    if (hdr == nullptr || (hdr->nPoints > 0 && samples == nullptr))
        return inst_fail("kx_load_ramp", ERR_INVALID_PARAM);
    // RAMP_LOAD carries the sample count in 16 bits.
    if (hdr->nPoints < 0 || hdr->nPoints > 0xFFFF)
        return inst_fail("kx_load_ramp", ERR_PARAM_OUT_OF_RANGE);
    err_code_t err = kx_ramp_load(si, slot, hdr);
    // Blocks of KX_RAMP_BLOCK samples, the last one shorter: nPoints = 2 × KX_RAMP_BLOCK + 5 sends
    // three blocks, the third of 5 samples; the first error that survives its retry stops the
    // loop.
    for (int at = 0; err == 0 && at < hdr->nPoints; at += KX_RAMP_BLOCK) {
        int n = hdr->nPoints - at < KX_RAMP_BLOCK ? hdr->nPoints - at : KX_RAMP_BLOCK;
        std::uint8_t status = 0;
        err = kx_ramp_data(si, n, samples + at, &status);
        // Each block gets one more try, whatever the status of the block before.
        if (err != 0)
            err = kx_ramp_data(si, n, samples + at, &status);
    }
    // The board waits for data until it hears the end, even after a failure.
    kx_ramp_complete(si);
    // The results of RAMP_COMPLETE and of the delete are ignored so the first failure is the one
    // returned; a failed RAMP_LOAD also reaches here and has its slot deleted.
    if (err != 0)
        kx_ramp_delete(si, slot);
    return err;
}

err_code_t kx_start_loaded_ramp(sysinfo_t* si, std::uint8_t slot)
{
    if (!kx_is_kx_board(si))
        return ERR_WRONG_INSTR_BOARD;
    std::uint8_t idle = 0;
    // A failed RAMP_IDLE is the failure itself, not a busy board.
    if (err_code_t err = kx_ramp_idle(si, &idle); err != 0)
        return err;
    // Only an idle byte of 0 counts as busy; any other value lets the start go ahead.
    if (idle == 0)
        return ERR_RAMP_BUSY;
    return kx_ramp_start(si, slot);
}

err_code_t kx_ramp_updaterate(sysinfo_t* si, std::uint8_t index, std::uint16_t rate)
{
    if (si == nullptr || (si->instrBdType != INSTR_BD_YQKL && si->instrBdType != INSTR_BD_WGA))
        return ERR_WRONG_INSTR_BOARD;
    std::uint8_t data[KX_BUF_SIZE];
    err_code_t err = exchange(si, KX_CMD_RAMP_UPDATERATE, {index, hi(rate), lo(rate)}, data);
    if (err != 0)
        return err;
    // The reply's first byte is compared with a per-board value, 23 on YQKL and 19 on WGA; only
    // that value becomes ERR_INVALID_RAMP_INDEX, any other byte is success.
    const std::uint8_t invalid_index = si->instrBdType == INSTR_BD_YQKL ? 23 : 19;
    return data[0] == invalid_index ? ERR_INVALID_RAMP_INDEX : 0;
}

err_code_t kx_motor_move(sysinfo_t* si, int motor, std::uint8_t value, int target)
{
    if (!yqkl(si))
        return ERR_WRONG_INSTR_BOARD;
    // value goes out unchecked; motor must be 0 or 1 and target 1 to 5.
    if ((motor != 0 && motor != 1) || target < 1 || target > 5)
        return ERR_PARAM_OUT_OF_RANGE;
    return exchange(si, KX_CMD_MOTOR_MOVE,
                    {static_cast<std::uint8_t>(motor), value, static_cast<std::uint8_t>(target)});
}

err_code_t kx_motor_read(sysinfo_t* si, int motor, std::uint8_t* state)
{
    if (!yqkl(si))
        return ERR_WRONG_INSTR_BOARD;
    // A bad motor here is ERR_INVALID_PARAM, not the ERR_PARAM_OUT_OF_RANGE that kx_motor_move
    // returns.
    if (motor != 0 && motor != 1)
        return ERR_INVALID_PARAM;
    std::uint8_t data[KX_BUF_SIZE];
    err_code_t err = exchange(si, KX_CMD_MOTOR_READ, {static_cast<std::uint8_t>(motor)}, data);
    if (err == 0 && state != nullptr)
        *state = data[0];
    return err;
}

err_code_t yq_move_turret(sysinfo_t* si, int position)
{
    if (!yqkl(si))
        return ERR_WRONG_INSTR_BOARD;
    // A record whose turret[1] is not positive is refused before anything is sent.
    if (si->turret[1] <= 0)
        return ERR_INVALID_PARAM;
    if (position < 1 || position > 5)
        return ERR_PARAM_OUT_OF_RANGE;
    if (err_code_t err = kx_motor_move(si, 0, 2, position); err != 0)
        return err;
    // Up to 8 polls, each after a sleep; turretPos changes only when motor 0's state byte equals
    // the target, and stays as it was on ERR_MOVE_TURRET or a read failure.
    for (int poll = 0; poll < turret_polls; ++poll) {
        u_sleep(move_poll_ms);
        std::uint8_t state = 0;
        if (err_code_t err = kx_motor_read(si, 0, &state); err != 0)
            return err;
        if (state == position) {
            si->turretPos = static_cast<std::uint8_t>(position);
            return 0;
        }
    }
    return ERR_MOVE_TURRET;
}

err_code_t kx_pc_adc_set(sysinfo_t* si, int mode, int gain, int flag, std::uint16_t rate)
{
    if (!yqkl(si))
        return ERR_WRONG_INSTR_BOARD;
    // Accepted: mode 0, 1, 5, 6 or 7, gain 0 to 3, flag 0 or 1; rate goes out high byte first.
    if (!u_one_of(mode, {0, 1, 5, 6, 7}) || gain < 0 || gain > 3 || (flag != 0 && flag != 1))
        return ERR_PARAM_OUT_OF_RANGE;
    return exchange(si, KX_CMD_PC_ADC_SET,
                    {static_cast<std::uint8_t>(mode), static_cast<std::uint8_t>(gain),
                     static_cast<std::uint8_t>(flag), hi(rate), lo(rate)});
}

err_code_t kx_pifoc_adcRead(sysinfo_t* si, int mode, std::int32_t* value)
{
    if (!yqkl(si))
        return ERR_WRONG_INSTR_BOARD;
    if (mode != 0 && mode != 1)
        return ERR_PARAM_OUT_OF_RANGE;
    std::uint8_t data[KX_BUF_SIZE];
    err_code_t err = exchange(si, KX_CMD_PC_ADC_READ, {static_cast<std::uint8_t>(mode)}, data);
    if (err != 0)
        return err;
    // Reply layout: data[0] is the shift byte, data[1..4] the reading; mode 0 returns the raw
    // reading with no checks and no scaling.
    std::int32_t reading = signed_long_at(data + 1);
    if (mode == 1) {
        // In mode 1, 0x80000000 is rejected along with the two saturation values, and *value is
        // not written.
        if (saturated(reading) || static_cast<std::uint32_t>(reading) == 0x80000000u) {
            char text[96];
            std::snprintf(text, sizeof text, "### kx_pifoc_adcRead: invalid ADC value = 0x%8.8x\n",
                          static_cast<unsigned>(reading));
            pifoc_diagnostic(si, text);
            return ERR_PIFOC_COMP;
        }
        reading = scaled(reading, data[0]);
    }
    if (value != nullptr)
        *value = reading;
    return 0;
}

err_code_t kx_pifoc_comp(sysinfo_t* si, std::int32_t* min, std::int32_t* max, std::int32_t* first,
                         std::int32_t* mid, std::int32_t* last, std::int32_t* word1, std::int32_t* word2)
{
    if (!yqkl(si))
        return ERR_WRONG_INSTR_BOARD;
    std::uint8_t data[KX_BUF_SIZE];
    err_code_t err = exchange(si, KX_CMD_PC_READ, {}, data);
    if (err != 0)
        return err;
    static const char* const names[] = {"min", "max", "first", "mid", "last"};
    // Reply layout: data[0..1] and data[2..3] are word1 and word2, data[4..23] the five readings
    // in names order, data[24] one shift byte shared by all five.
    std::int32_t readings[5];
    for (int i = 0; i < 5; ++i)
        readings[i] = signed_long_at(data + 4 + 4 * i);
    // All five are checked before any output is written, so a rejected reply leaves every
    // out-parameter unchanged; the first bad reading in min, max, first, mid, last order is the
    // one logged.
    for (int i = 0; i < 5; ++i) {
        if (saturated(readings[i])) {
            char text[96];
            std::snprintf(text, sizeof text, "### kx_pifoc_comp: bad %s value 0x%8.8x\n", names[i],
                          static_cast<unsigned>(readings[i]));
            pifoc_diagnostic(si, text);
            return ERR_PIFOC_COMP;
        }
    }
    std::int32_t* outs[] = {min, max, first, mid, last};
    for (int i = 0; i < 5; ++i)
        if (outs[i] != nullptr)
            *outs[i] = scaled(readings[i], data[24]);
    // word1 and word2 are sign-extended but not scaled.
    if (word1 != nullptr)
        *word1 = short_at(data);
    if (word2 != nullptr)
        *word2 = short_at(data + 2);
    return 0;
}

err_code_t kx_pifoc_measure_leakage(sysinfo_t* si, const rr_ramp_hdr_t* hdr, std::int32_t* value)
{
    if (!yqkl(si))
        return ERR_WRONG_INSTR_BOARD;
    // Without a header the gain is 2 and the rate 625.
    const int gain = hdr != nullptr ? hdr->compGain : 2;
    const auto rate = static_cast<std::uint16_t>(hdr != nullptr ? hdr->compFilter : 625);
    err_code_t err = kx_pc_adc_set(si, 1, gain, 1, rate);
    if (err != 0)
        return err;
    // The wait grows with the rate: 625 × 9000 / 15625 = 360 units of u_sleep.
    u_sleep(static_cast<unsigned>(std::uint64_t{rate} * 9000 / 15625));
    std::int32_t reading = 0;
    // The first reading after the switch is not settled.
    if ((err = kx_pifoc_adcRead(si, 1, &reading)) != 0)
        return err;
    // Switches to mode 0 with the same gain, flag and rate before the averaged reads.
    if ((err = kx_pc_adc_set(si, 0, gain, 1, rate)) != 0)
        return err;
    // Average of ten mode-1 reads; any failed read returns without writing *value, and the cast
    // truncates toward zero, so a mean of -12.7 becomes -12.
    double total = 0;
    for (int i = 0; i < 10; ++i) {
        if ((err = kx_pifoc_adcRead(si, 1, &reading)) != 0)
            return err;
        total += reading;
    }
    if (value != nullptr)
        *value = static_cast<std::int32_t>(total / 10);
    return 0;
}

err_code_t kx_ramp_comp_load(sysinfo_t* si, std::uint8_t slot, const rr_ramp_hdr_t* hdr)
{
    if (!yqkl(si))
        return ERR_WRONG_INSTR_BOARD;
    if (hdr == nullptr)
        return ERR_INVALID_PARAM;
    // Eight argument bytes: slot, the low bytes of compGain and cameraInterlace, measSkip taken
    // from the record's acqInfo, then compFilter and nBuckets high byte first.
    auto w = [](std::int32_t v) { return static_cast<unsigned>(v) & 0xFFFFu; };
    return exchange(si, KX_CMD_RAMP_COMP_LOAD,
                    {slot, lo(w(hdr->compGain)), lo(w(hdr->cameraInterlace)), si->acqInfo.measSkip,
                     hi(w(hdr->compFilter)), lo(w(hdr->compFilter)), hi(w(hdr->nBuckets)),
                     lo(w(hdr->nBuckets))});
}

// *out is always the raw value, but *kind is written only for the three known codes; an unknown
// code returns 0 with *kind untouched, so callers must preset it, and a known code with a value
// outside its accepted set still writes both but returns ERR_KX_RECV_FAILED.
err_code_t kx_report_meaning(std::uint8_t code, std::uint8_t value, int* kind, int* out)
{
    *out = value;
    switch (code) {
    case 0x87:
        *kind = KX_REPORT_FKEY;
        return u_one_of(value, {2, 8, 9, 12}) ? 0 : ERR_KX_RECV_FAILED;
    case 0x9B:
        *kind = KX_REPORT_ALIGN_VIEW;
        return value <= 1 ? 0 : ERR_KX_RECV_FAILED;
    case 0x9D:
        *kind = KX_REPORT_RING_SPOT;
        return value <= 1 ? 0 : ERR_KX_RECV_FAILED;
    default:
        return 0;
    }
}

// Same contract as kx_report_meaning for the second report set: known codes 0x81 with values 102,
// 108, 109 or 112, and 0x8B with 0 or 1.
err_code_t kx_report2_meaning(std::uint8_t code, std::uint8_t value, int* kind, int* out)
{
    *out = value;
    switch (code) {
    case 0x81:
        *kind = KX_REPORT_KEZ_FKEY;
        return u_one_of(value, {102, 108, 109, 112}) ? 0 : ERR_KX_RECV_FAILED;
    case 0x8B:
        *kind = KX_REPORT_KEZ_ALIGN_VIEW;
        return value <= 1 ? 0 : ERR_KX_RECV_FAILED;
    default:
        return 0;
    }
}

// Only codes 0x9B and 0x9C set *kind, and their value is lowered by one: 3 becomes 2, 0 becomes
// -1; other codes give the raw value with *kind untouched, and 0x9B here means zoom, unlike in
// kx_report_meaning.
void kx1_pos_report_meaning(std::uint8_t code, std::uint8_t value, int* kind, int* out)
{
    *out = value;
    if (code == 0x9B || code == 0x9C) {
        *kind = code == 0x9B ? KX_POS_REPORT_ZOOM : KX_POS_REPORT_TURRET;
        *out = value - 1;
    }
}

namespace {

// Board and pointer checks come before the read, so a refused call takes no frame from the link.
err_code_t read_and_mean(sysinfo_t* si, const char* function, int* kind, int* value,
                         err_code_t (*meaning)(std::uint8_t, std::uint8_t, int*, int*))
{
    if (!kx_is_kx_board(si))
        return ERR_WRONG_INSTR_BOARD;
    if (kind == nullptr || value == nullptr)
        return ERR_INVALID_PARAM;
    std::uint8_t code = 0, byte = 0;
    err_code_t err = read_report_frame(si, function, &code, &byte);
    return err != 0 ? err : meaning(code, byte, kind, value);
}

} // namespace

err_code_t kx_read_report(sysinfo_t* si, int* kind, int* value)
{
    return read_and_mean(si, "kx_read_report", kind, value, kx_report_meaning);
}

err_code_t kx_read_report2(sysinfo_t* si, int* kind, int* value)
{
    return read_and_mean(si, "kx_read_report2", kind, value, kx_report2_meaning);
}

// The frame's code byte is discarded; a report of any code yields its value byte.
err_code_t kx_read_report_value(sysinfo_t* si, int* value)
{
    if (!kx_is_kx_board(si))
        return ERR_WRONG_INSTR_BOARD;
    if (value == nullptr)
        return ERR_INVALID_PARAM;
    std::uint8_t code = 0, byte = 0;
    err_code_t err = read_report_frame(si, "kx_read_report_value", &code, &byte);
    if (err == 0)
        *value = byte;
    return err;
}

// Unlike kx_read_report, only a YQKL board is accepted, and an unknown code is still success.
err_code_t kx1_read_pos_report(sysinfo_t* si, int* kind, int* value)
{
    if (!yqkl(si))
        return ERR_WRONG_INSTR_BOARD;
    if (kind == nullptr || value == nullptr)
        return ERR_INVALID_PARAM;
    std::uint8_t code = 0, byte = 0;
    err_code_t err = read_report_frame(si, "kx1_read_pos_report", &code, &byte);
    if (err == 0)
        kx1_pos_report_meaning(code, byte, kind, value);
    return err;
}

err_code_t kx_change_alignview(sysinfo_t* si, int position, int wait)
{
    // Boards other than KLV treat the change as done and return 0 without sending anything.
    if (!klv(si))
        return 0;
    return change_and_wait(si, KX_CMD_CHANGE_ALIGNVIEW, position, wait, kx_av_moving, ERR_AV_TIMEOUT);
}

err_code_t kx_change_ringspot(sysinfo_t* si, int position, int wait)
{
    // A record with no ring spot is also a successful no-op.
    if (!klv(si) || si->ringSpot == 0)
        return 0;
    return change_and_wait(si, KX_CMD_CHANGE_RINGSPOT, position, wait, kx_rs_moving, ERR_RS_TIMEOUT);
}

err_code_t kx_av_moving(sysinfo_t* si, std::uint8_t* moving)
{
    // On other boards returns 0 without writing *moving.
    if (!klv(si))
        return 0;
    if (si->instrSwVersion < firmware_with_moves)
        return ERR_NOT_IMPLEMENTED;
    std::uint8_t data[KX_BUF_SIZE];
    err_code_t err = exchange(si, KX_CMD_AV_MOVING, {}, data);
    if (err == 0 && moving != nullptr)
        *moving = data[0];
    return err;
}

err_code_t kx_rs_moving(sysinfo_t* si, std::uint8_t* moving)
{
    // Cleared first so every early return, including ERR_NOT_IMPLEMENTED, reports not moving.
    if (moving != nullptr)
        *moving = 0;
    if (!klv(si))
        return 0;
    if (si->instrSwVersion < firmware_with_moves)
        return ERR_NOT_IMPLEMENTED;
    if (si->ringSpot == 0)
        return 0;
    std::uint8_t data[KX_BUF_SIZE];
    err_code_t err = exchange(si, KX_CMD_RS_MOVING, {}, data);
    if (err == 0 && moving != nullptr)
        *moving = data[0];
    return err;
}
