/*
 * Drives the Pardo board's byte registers through rtio: motor and ramp control, status bits, the
 * light and PZT DAC register pairs, and a paged window into ramp memory. All state lives in one
 * file-level PardoState, which holds the control-register shadows, the selected ramp page, the
 * cached light and DAC values, the last zoom position and the loaded ramp slots. pardoHwInit must
 * succeed first; nearly every entry point returns PARDO_NOT_INITIALISED until it has, and
 * pardoHwDone marks the layer uninitialised again. A ramp is loaded into a slot by pardoRampLoad
 * and started by pardoRampStart, after which the DAC level is read back from ramp memory instead
 * of the cache.
 */
#include "instrument/board/pardo_regs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/hooks.h"
#include "base/port_io.h"
#include "base/sleep.h"

namespace {

// Register offsets on the device. Registers 12 and 13 are written as the light pair but read as
// the version byte and the board type. Registers 14 and 15 are written as the DAC pair, while
// reads of 14 give status bits. Registers 16 to 31 hold eight two-byte words of the current ramp
// page.
enum : int {
    REG_MOTOR = 0,
    REG_RAMP = 1,
    REG_RAMP_START = 2,
    REG_RAMP_ADDR = 4,
    REG_RAMP_END = 6,
    REG_RAMP_UPDATE = 8,
    REG_PAGE_LOW = 10,
    REG_PAGE_HIGH = 11,
    REG_LLC = 12,
    REG_VERSIONS = 12,
    REG_BOARD_TYPE = 13,
    REG_DAC = 14,
    REG_WINDOW = 16,
};

// Bits that act once when written and are never kept in a shadow byte.
constexpr int motor_pulses = 0x08;
// 0x29 combines 0x01, which pardoRampStart writes, with 0x08 and 0x20, which pardoClearStackFault
// and pardoClearGroundFault write.
constexpr int ramp_pulses = 0x29;
// pardoZoomCtrl reads the sensors up to 20 times with 250 ms between reads, so a drive times out
// after about 4.75 s of waiting.
constexpr int zoom_reads = 20;
constexpr unsigned zoom_read_gap_ms = 250;
constexpr int zoom_unknown = -1;
// Not a page of the ramp memory, so the first access always selects one.
constexpr std::int32_t no_page = -1;

// A ramp slot's words in ramp memory. start and end are inclusive addresses, update goes to the
// update register pair at start, and loaded is set only after every word has been written.
struct pardo_ramp_slot_t {
    std::int32_t start;
    std::int32_t end;
    std::uint16_t update;
    bool loaded;
};

// motor and ramp shadow the two control registers. dac holds the last level written and is trusted
// while dac_valid is set. page is the last page selected, llc the last light value, and zoom is 0,
// 1 or zoom_unknown. flags holds the last status collected, or PARDO_RAMP_RUNNING once a start is
// written.
struct PardoState {
    rtio_handle_t device = RTIO_CLOSED;
    int verbose = 1;
    int dac = PARDO_DAC_POWER_OFF;
    std::int32_t page = no_page;
    bool dac_valid = true;
    pardo_ramp_slot_t slots[PARDO_RAMP_SLOTS]{};
    bool initialised = false;
    int motor = 0;
    int ramp = 0;
    int llc = 0;
    int zoom = zoom_unknown;
    int flags = 0;
};

PardoState st;

// Messages go to stdout only while verbose is nonzero; pardoSetVerbose changes it.
void say_line(const char* line)
{
    if (st.verbose != 0) {
        std::fputs(line, stdout);
        std::fflush(stdout);
    }
}

// Clears the slots, the zoom position and the flags, but leaves the page cache, the DAC cache and
// the control shadows as they are.
void reset_run_state()
{
    for (auto& s : st.slots)
        s = pardo_ramp_slot_t{};
    st.zoom = zoom_unknown;
    st.flags = 0;
}

// Every failed port access forgets the zoom position, so the next pardoZoomCtrl drives the motor
// instead of trusting a position that may be stale.
int fail_io()
{
    st.zoom = zoom_unknown;
    return PARDO_IO_FAILED;
}

// Only the low 8 bits of value reach the port.
int out(int reg, int value) { return rtio_out8(st.device, reg, value & 0xFF) == 0 ? PARDO_OK : fail_io(); }

int in(int reg, int* value)
{
    std::uint8_t v = 0;
    if (rtio_in8(st.device, reg, &v) != 0)
        return fail_io();
    *value = v;
    return PARDO_OK;
}

// A register pair, low byte first.
int out_pair(int reg, int value)
{
    // For 0x0ABC the register gets 0xBC and the next one 0x0A. The high byte is not written when
    // the low one fails.
    int r = out(reg, value);
    return r != PARDO_OK ? r : out(reg + 1, value >> 8);
}

// One bit of a status register; `low` when the bit reads 1 while it is clear.
int read_bit(int reg, int bit, bool low, int* on)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    int v = 0;
    int r = in(reg, &v);
    if (r != PARDO_OK)
        return r;
    // With low set the result is inverted, so a clear bit gives 1 and a set bit gives 0. on may be
    // null, in which case the call only checks that the register can be read.
    bool set = (v >> bit & 1) != 0;
    if (on != nullptr)
        *on = set != low ? 1 : 0;
    return PARDO_OK;
}

// The new value is the shadow bits outside mask plus bits. The shadow keeps it minus the pulse
// bits, so a pulse fires on this write only. For example, with motor shadow 0x01, pardoZoomClearOC
// writes 0x09 and the shadow stays 0x01. The shadow is updated before the write, even if the write
// fails.
int control(int reg, int& shadow, int pulses, int mask, int bits)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    int value = (shadow & ~mask) | bits;
    shadow = value & ~pulses & 0xFF;
    return out(reg, value);
}

int ramp_bit(int bit, int on) { return pardoRampControl(bit, on != 0 ? bit : 0); }

// Keeps 14 bits and treats bit 13 as the sign: 0x1FFF gives 8191, 0x2000 gives -8192 and 0x3FFF
// gives -1.
int sign_extend14(int word)
{
    word &= 0x3FFF;
    return (word & 0x2000) != 0 ? word - 0x4000 : word;
}

struct Step {
    const char* failure;
    int (*run)();
};

} // namespace

void pardoSetVerbose(int on) { st.verbose = on; }

bool pardo_hw_initialised() { return st.initialised; }

void pardo_set_cached_llc(int value) { st.llc = value; }

int pardoHwInit()
{
    // The run state and page cache are cleared first, so a restart never trusts a page or slot
    // from before it.
    reset_run_state();
    st.page = no_page;
    // Set before the steps, because each step refuses to run on an uninitialised layer.
    st.initialised = true;
    // An open device is closed before it is reopened.
    if (st.device != RTIO_CLOSED)
        rtio_close(&st.device);
    if (rtio_open(0, &st.device) != 0) {
        say_line("pardoHwInit: rtio_open failed\n");
        st.initialised = false;
        return PARDO_NOT_INITIALISED;
    }
    // The steps run in order and stop at the first failure: both control registers to 0, the fault
    // and trip clears, the DAC word 0xE000 (written as the 14 bits 0x2000 and cached as -8192),
    // then light register 0.
    static const Step steps[] = {
        {"pardoHwInit: motorControl init failed\n", [] { return pardoMotorControl(255, 0); }},
        {"pardoHwInit: rampControl init failed\n", [] { return pardoRampControl(255, 0); }},
        {"pardoHwInit: pardoClearStackFault failed\n", pardoClearStackFault},
        {"pardoHwInit: pardoClearGroundFault failed\n", pardoClearGroundFault},
        {"pardoHwInit: pardoZoomClearOC failed\n", pardoZoomClearOC},
        {"pardoHwInit: pardoWritePztDac failed\n", [] { return pardoWritePztDac(0xE000); }},
        {"pardoHwInit: pardoWriteLLC failed\n", [] { return pardoWriteLLC(0); }},
    };
    for (const Step& step : steps) {
        if (step.run() != PARDO_OK) {
            say_line(step.failure);
            // The device goes with the failed start, so a later start opens it afresh.
            rtio_close(&st.device);
            st.initialised = false;
            reset_run_state();
            return PARDO_NOT_INITIALISED;
        }
    }
    return PARDO_OK;
}

int pardoHwDone()
{
    // Shutting down a layer that was never started, or was already shut down, succeeds without
    // touching the device.
    if (!st.initialised)
        return PARDO_OK;
    int result = PARDO_OK;
    // The chain stops at the first failure, so a failed power-off skips the light write and the
    // device close. Either way the run state is cleared and the layer is marked uninitialised, and
    // a later pardoHwInit closes any device left open.
    if (pardoPztPower(0) != PARDO_OK) {
        say_line("pardoHwDone: pardoPztPower(0) failed\n");
        result = PARDO_NOT_INITIALISED;
    } else if (pardoWriteLLC(0) != PARDO_OK) {
        say_line("pardoHwDone: pardoWriteLLC(0) failed\n");
        result = PARDO_NOT_INITIALISED;
    } else if (rtio_close(&st.device) != 0) {
        say_line("pardoHwDone: rtio_close failed\n");
        result = PARDO_NOT_INITIALISED;
    }
    reset_run_state();
    st.initialised = false;
    return result;
}

int pardoMotorControl(int mask, int bits) { return control(REG_MOTOR, st.motor, motor_pulses, mask, bits); }

int pardoRampControl(int mask, int bits) { return control(REG_RAMP, st.ramp, ramp_pulses, mask, bits); }

int pardoReadBoardVersions(int* low, int* high)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    int v = 0;
    int r = in(REG_VERSIONS, &v);
    // Low nibble and high nibble of one byte: 0x23 gives low 3 and high 2.
    if (r == PARDO_OK) {
        *low = v & 0x0F;
        *high = v >> 4;
    }
    return r;
}

int pardoReadBoardType(int* type)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    return in(REG_BOARD_TYPE, type);
}

int pardoZoomCtrl(int position)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    position = position != 0 ? 1 : 0;
    // The cached position short-circuits a drive. It is cleared on any port failure and on every
    // stop, so only a drive that saw its sensor is trusted.
    if (st.zoom == position)
        return PARDO_OK;
    // Forgotten before driving, so that any early return leaves the position unknown.
    st.zoom = zoom_unknown;
    // Mask 0x03 is written with 1 for position 0 and 2 for position 1. In the same register, bits
    // 2 and 3 are the position sensors and 0x10 is the over-current trip.
    int r = pardoMotorControl(0x03, position == 0 ? 1 : 2);
    if (r != PARDO_OK)
        return r;
    int sensor = position == 0 ? 2 : 3;
    for (int i = 0; i < zoom_reads; ++i) {
        // The first read is immediate; each later read waits 250 ms.
        if (i > 0)
            u_sleep(zoom_read_gap_ms);
        int v = 0;
        r = in(REG_MOTOR, &v);
        if (r != PARDO_OK)
            return r;
        if ((v & 0x10) != 0) {
            // The drive ends with the trip, so that no later motor-control
            // write re-energises a stalled motor.
            pardoZoomStop();
            st.zoom = zoom_unknown;
            return PARDO_ZOOM_OVERCURRENT;
        }
        if ((v >> sensor & 1) != 0) {
            st.zoom = position;
            return PARDO_OK;
        }
    }
    // Out of reads, the motor is stopped before the timeout is reported.
    pardoZoomStop();
    st.zoom = zoom_unknown;
    return PARDO_ZOOM_TIMEOUT;
}

int pardoZoomStop()
{
    // When the layer is not started, the motor write below returns PARDO_NOT_INITIALISED and
    // nothing is cached.
    if (st.initialised)
        st.zoom = zoom_unknown;
    return pardoMotorControl(0x03, 0);
}

int pardoReadZoomPos0(int* on) { return read_bit(REG_MOTOR, 2, false, on); }
int pardoReadZoomPos1(int* on) { return read_bit(REG_MOTOR, 3, false, on); }
int pardoReadZoomOC(int* on) { return read_bit(REG_MOTOR, 4, false, on); }
int pardoZoomClearOC() { return pardoMotorControl(0x08, 0x08); }
int pardoWriteShutter(int open) { return pardoMotorControl(0x10, open != 0 ? 0x10 : 0); }

// These four read with low set, so a clear bit reports 1: the two supply faults, high voltage on,
// and status bit 5.
int pardoReadCtrlrFault(int* fault) { return read_bit(REG_MOTOR, 6, true, fault); }
int pardoReadInstFault(int* fault) { return read_bit(REG_MOTOR, 7, true, fault); }
int pardoReadHvOn(int* on) { return read_bit(REG_RAMP, 6, true, on); }
int pardoReadReg0Bit5(int* on) { return read_bit(REG_MOTOR, 5, true, on); }
int pardoReadReg14Bit1(int* on) { return read_bit(REG_DAC, 1, false, on); }
int pardoReadReg14Bit2(int* on) { return read_bit(REG_DAC, 2, false, on); }
int pardoReadStackFault(int* on) { return read_bit(REG_RAMP, 2, false, on); }
int pardoReadGroundFault(int* on) { return read_bit(REG_RAMP, 4, false, on); }
int pardoReadRampBusy(int* on) { return read_bit(REG_RAMP, 1, false, on); }
// Fault and trip clears are pulse bits, so the control write fires them without leaving them in
// the shadow.
int pardoClearStackFault() { return pardoRampControl(0x08, 0x08); }
int pardoClearGroundFault() { return pardoRampControl(0x20, 0x20); }
int pardoPztSupplyA(int on) { return ramp_bit(0x04, on); }
int pardoPztSupplyB(int on) { return ramp_bit(0x10, on); }
int pardoWriteRampAux(int on) { return ramp_bit(0x80, on); }

int pardoWriteLLC(int value)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    // The cache changes only after both bytes are written, so pardoReadLLC reports the last level
    // fully written or the one set through pardo_set_cached_llc.
    int r = out_pair(REG_LLC, value);
    if (r == PARDO_OK)
        st.llc = value;
    return r;
}

// Answers from the cache, never from the board.
int pardoReadLLC(int* value)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    *value = st.llc;
    return PARDO_OK;
}

int pardoWritePztDac(int value)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    // Only 14 bits go to the board, but the cache keeps the value as a signed 16-bit number: -5
    // writes 0x3FFB and caches -5.
    int r = out_pair(REG_DAC, value & 0x3FFF);
    if (r == PARDO_OK) {
        st.dac = static_cast<std::int16_t>(value);
        st.dac_valid = true;
    }
    return r;
}

int pardoReadPztDac(int* value)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    // After pardoRampStart the cache is stale. The level is then read as the ramp word at the
    // address held in the ramp address pair, high byte first, and its low 14 bits are
    // sign-extended.
    if (st.dac_valid) {
        *value = st.dac;
        return PARDO_OK;
    }
    int high = 0;
    int low = 0;
    int r = in(REG_RAMP_ADDR + 1, &high);
    if (r == PARDO_OK)
        r = in(REG_RAMP_ADDR, &low);
    std::uint16_t word = 0;
    if (r == PARDO_OK)
        r = pardoReadRampWord(high << 8 | low, &word);
    if (r == PARDO_OK)
        *value = sign_extend14(word);
    return r;
}

int pardoReadPztDacCached(int* value)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    *value = st.dac;
    return PARDO_OK;
}

int pardoSlewPztDac(int target)
{
    int level = 0;
    // Each level from the current one to the target is written in unit steps, the current one
    // included: going from 3 to 0 writes 3, 2, 1, 0, and an equal target writes once. A failed
    // write ends the slew there.
    int r = pardoReadPztDac(&level);
    if (r != PARDO_OK)
        return r;
    // The target is reduced to a signed 14-bit level first, so a word such as 0x3FFF aims at -1.
    target = sign_extend14(target);
    int step = target >= level ? 1 : -1;
    for (;; level += step) {
        r = pardoWritePztDac(level);
        if (r != PARDO_OK || level == target)
            return r;
    }
}

int pardoPztPower(int on)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    int r = PARDO_OK;
    // Power-on clears both PZT faults, sets ramp bit 0x40, slews to PARDO_DAC_POWER_ON, then turns
    // on supplies A and B. Power-off slews to PARDO_DAC_POWER_OFF, then clears the supplies and
    // 0x40. A failure skips the remaining steps and its status is returned.
    if (on != 0) {
        int (*const steps[])() = {pardoClearStackFault,
                                  pardoClearGroundFault,
                                  [] { return ramp_bit(0x40, 1); },
                                  [] { return pardoSlewPztDac(PARDO_DAC_POWER_ON); },
                                  [] { return pardoPztSupplyA(1); },
                                  [] { return pardoPztSupplyB(1); }};
        for (auto step : steps)
            if (r == PARDO_OK)
                r = step();
    } else {
        int (*const steps[])() = {[] { return pardoSlewPztDac(PARDO_DAC_POWER_OFF); },
                                  [] { return pardoPztSupplyA(0); }, [] { return pardoPztSupplyB(0); },
                                  [] { return ramp_bit(0x40, 0); }};
        for (auto step : steps)
            if (r == PARDO_OK)
                r = step();
    }
    return r;
}

int pardoSetRampPage(std::int32_t address)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    // There are eight words to a page: address 0x1234 is page 0x246, written as high byte 2
    // (address >> 11) and low byte 0x46. An unchanged page costs no port writes.
    std::int32_t page = address >> 3;
    if (page == st.page)
        return PARDO_OK;
    int r = out(REG_PAGE_HIGH, address >> 11);
    if (r == PARDO_OK)
        r = out(REG_PAGE_LOW, page & 0xFF);
    // A half-written page register selects no page that the cache could name.
    st.page = r == PARDO_OK ? page : no_page;
    return r;
}

int pardoWriteRampWord(std::int32_t address, std::uint16_t value)
{
    int r = pardoSetRampPage(address);
    // Word n of the page sits at REG_WINDOW + 2n, low byte first: address 13 uses page 1 and
    // registers 26 and 27.
    int reg = REG_WINDOW + 2 * (address & 7);
    if (r == PARDO_OK)
        r = out(reg, value & 0xFF);
    return r == PARDO_OK ? out(reg + 1, value >> 8) : r;
}

int pardoReadRampWord(std::int32_t address, std::uint16_t* value)
{
    // The window pair is read high byte then low, and value is written only when the page select
    // and both reads succeed.
    int r = pardoSetRampPage(address);
    int reg = REG_WINDOW + 2 * (address & 7);
    int high = 0;
    int low = 0;
    if (r == PARDO_OK)
        r = in(reg + 1, &high);
    if (r == PARDO_OK)
        r = in(reg, &low);
    if (r == PARDO_OK)
        *value = static_cast<std::uint16_t>(high << 8 | low);
    return r;
}

int pardoRampLoad(int slot, double scale, std::int32_t count, std::uint16_t update,
                  const std::uint16_t* samples)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    if (count <= 0 || count > PARDO_SLOT_WORDS || samples == nullptr)
        return PARDO_BAD_RAMP;
    if (slot < 0 || slot >= PARDO_RAMP_SLOTS)
        return PARDO_BAD_SLOT;
    // Every sample is checked before the slot changes, so a refused ramp
    // leaves nothing half-written behind a loaded flag. The range is checked
    // on the full scaled value: one past 16 bits is not a small one.
    std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        std::uint16_t v = samples[i];
        // Only the low 14 bits of a sample are scaled, then rounded half up: scale 0.5 with sample
        // 5 gives trunc(3.0) = 3. NaN fails the range test, since every comparison with it is
        // false.
        double s = std::trunc(scale * (v & 0x3FFF) + 0.5);
        if (!(s >= 0 && s <= PARDO_SCALED_MAX)) {
            // The printed value is clamped to int range, with NaN shown as 0, because converting
            // an out-of-range double to int is undefined.
            int shown = std::isnan(s)       ? 0
                        : s < -2147483648.0 ? INT32_MIN
                        : s > 2147483647.0  ? INT32_MAX
                                            : static_cast<int>(s);
            gl_PrintHook("pardoRampLoad: scaledValue = %d out of range [0,%d]\n", shown, PARDO_SCALED_MAX);
            return PARDO_BAD_RAMP;
        }
        // The scaled value plus PARDO_DAC_POWER_ON fills the low 14 bits, bit 15 of the sample is
        // kept, and bit 14 is always 0.
        words[static_cast<std::size_t>(i)] =
            static_cast<std::uint16_t>(((static_cast<int>(s) + PARDO_DAC_POWER_ON) & 0x3FFF) | (v & 0x8000));
    }
    pardo_ramp_slot_t& s = st.slots[slot];
    // The slot is marked unloaded before the first write, so a write failure leaves it unstartable
    // rather than pointing at mixed words.
    s.loaded = false;
    // Each slot owns PARDO_SLOT_WORDS words starting at slot * PARDO_SLOT_WORDS. end is inclusive,
    // so slot 2 with 100 words ends at 2 * PARDO_SLOT_WORDS + 99.
    std::int32_t start = slot * PARDO_SLOT_WORDS;
    for (std::int32_t i = 0; i < count; ++i) {
        int r = pardoWriteRampWord(start + i, words[static_cast<std::size_t>(i)]);
        if (r != PARDO_OK)
            return r;
    }
    s = pardo_ramp_slot_t{start, start + count - 1, update, true};
    return PARDO_OK;
}

int pardoReadRampStatus(int* flags)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    struct Flag {
        int reg, bit;
        bool low;
        int flag;
    };
    static constexpr Flag order[] = {{REG_RAMP, 1, false, PARDO_RAMP_RUNNING},
                                     {REG_RAMP, 2, false, PARDO_RAMP_STACK_FAULT},
                                     {REG_RAMP, 4, false, PARDO_RAMP_GROUND_FAULT},
                                     {REG_RAMP, 6, false, PARDO_RAMP_HV_OFF},
                                     {REG_MOTOR, 6, true, PARDO_RAMP_CTRL_SUPPLY_FAULT},
                                     {REG_MOTOR, 7, true, PARDO_RAMP_INST_SUPPLY_FAULT}};
    int collected = 0;
    // Each flag is a separate register read. A failed read returns at once and leaves both
    // st.flags and *flags as they were; flags may be null.
    for (const Flag& f : order) {
        int on = 0;
        int r = read_bit(f.reg, f.bit, f.low, &on);
        if (r != PARDO_OK)
            return r;
        if (on != 0)
            collected |= f.flag;
    }
    st.flags = collected;
    if (flags != nullptr)
        *flags = collected;
    return PARDO_OK;
}

int pardoRampStart(int slot)
{
    if (!st.initialised)
        return PARDO_NOT_INITIALISED;
    if (slot < 0 || slot >= PARDO_RAMP_SLOTS)
        return PARDO_BAD_SLOT;
    const pardo_ramp_slot_t& s = st.slots[slot];
    if (!s.loaded)
        return PARDO_SLOT_NOT_LOADED;
    // Start, end and update go to the pairs at 2, 6 and 8 before the status is read again.
    int r = out_pair(REG_RAMP_START, s.start);
    if (r == PARDO_OK)
        r = out_pair(REG_RAMP_END, s.end);
    if (r == PARDO_OK)
        r = out_pair(REG_RAMP_UPDATE, s.update);
    int flags = 0;
    if (r == PARDO_OK)
        r = pardoReadRampStatus(&flags);
    if (r != PARDO_OK)
        return r;
    // Any status flag, running included, refuses the start without setting the start bit.
    if (flags != 0)
        return PARDO_RAMP_FAULT;
    // The start bit is a pulse bit, so it is not kept in the ramp shadow. Once it is written, the
    // DAC cache is marked stale, and pardoReadPztDac then reads the level from ramp memory.
    st.flags = PARDO_RAMP_RUNNING;
    r = pardoRampControl(0x01, 0x01);
    if (r == PARDO_OK)
        st.dac_valid = false;
    return r;
}
