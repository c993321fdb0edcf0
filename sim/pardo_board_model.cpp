/*
 * Simulates the board's registers behind the port-I/O model. Reads build status bytes from
 * scenario flags, and writes store bytes in a 32-entry register file and clear latched faults.
 * Ports 16 to 31 form a byte window into a word ramp memory whose page comes from registers 10 and
 * 11. Every access takes one recursive lock, is checked against the scripted failures, and is
 * added to the bounded log even when it is refused. The scenario setters change the flags under
 * the same lock.
 */
#include "sim/pardo_board_model.h"

#include <type_traits>

namespace {

// Four pages of 0x4000 words, 65536 in all; window_address wraps every address into this range, so
// any page register value reaches a real word.
constexpr std::uint32_t memory_words = 4 * 0x4000;

// A scenario setting, changed under the model's lock.
template <class T> void store(std::recursive_mutex& lock, T& field, std::type_identity_t<T> value)
{
    std::lock_guard<std::recursive_mutex> hold(lock);
    field = value;
}

} // namespace

sim_pardo_board::sim_pardo_board() : memory_(memory_words, 0) {}

void sim_pardo_board::set_zoom(int position) { store(lock_, zoom_, position); }

void sim_pardo_board::set_zoom_reads(int reads) { store(lock_, zoom_reads_, reads); }

int sim_pardo_board::zoom() const
{
    // Locked because a port-0 status read can move zoom_ to its target.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return zoom_;
}

void sim_pardo_board::trip_over_current() { store(lock_, over_current_, true); }

void sim_pardo_board::set_stack_fault(bool on) { store(lock_, stack_fault_, on); }

void sim_pardo_board::set_ground_fault(bool on) { store(lock_, ground_fault_, on); }

void sim_pardo_board::set_ramp_running(bool on) { store(lock_, running_, on); }

void sim_pardo_board::set_supply_faults(bool controller, bool instrument)
{
    // Both flags change under one hold, so a status read never sees only one of them updated.
    std::lock_guard<std::recursive_mutex> hold(lock_);
    ctrl_fault_ = controller;
    inst_fault_ = instrument;
}

void sim_pardo_board::set_status_b_low(bool on) { store(lock_, status_b_low_, on); }

void sim_pardo_board::set_reg14_bits(std::uint8_t bits) { store(lock_, reg14_, bits); }

void sim_pardo_board::set_board(std::uint8_t type, std::uint8_t versions)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    type_ = type;
    versions_ = versions;
}

void sim_pardo_board::set_current_ramp_address(std::uint16_t address)
{
    store(lock_, ramp_address_, address);
}

void sim_pardo_board::fail_access(long after) { store(lock_, fail_after_, after); }

void sim_pardo_board::fail_port(int port, bool write)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    fail_port_ = port;
    fail_write_ = write;
}

std::vector<sim_pardo_access_t> sim_pardo_board::accesses(std::size_t since, std::size_t* end) const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return log_.from(since, end);
}

void sim_pardo_board::clear_accesses()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    log_.clear();
}

std::uint16_t sim_pardo_board::ramp_word(std::uint32_t address) const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Addresses past the ramp memory read 0 instead of failing.
    return address < memory_.size() ? memory_[address] : 0;
}

std::uint8_t sim_pardo_board::written(std::uint32_t port) const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Ports 32 and up read 0. Any other port gives the last byte write_port accepted for it.
    return port < 32 ? regs_[port] : 0;
}

bool sim_pardo_board::inject()
{
    // Each access counts fail_after_ down, and only the access that finds it at 0 fails; it then
    // rests at -1, disarmed. Example: fail_access(2) passes two accesses (2 to 1, 1 to 0) and
    // fails the third (0 to -1).
    if (fail_after_ < 0)
        return false;
    return fail_after_-- == 0;
}

std::uint32_t sim_pardo_board::window_address(std::uint32_t port) const
{
    // Registers 11 and 10 form a 16-bit page, high byte then low. Each page holds 8 words, and
    // ports 16..31 reach their low and high bytes. Example: page 0x0102 and port 21 give 0x810 | 2
    // = 0x812.
    std::uint32_t page = std::uint32_t{regs_[11]} << 8 | regs_[10];
    return (page << 3 | ((port - 16) >> 1)) % memory_words;
}

int sim_pardo_board::read_port(std::uint32_t port, int, std::uint32_t* value)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // inject runs first, so every access uses up the countdown, even one that fail_port would
    // refuse anyway.
    bool refused = inject() || (fail_port_ == static_cast<int>(port) && !fail_write_);
    std::uint32_t v = 0;
    switch (port) {
    case 0: {
        // A drive toward a position reaches its sensor on the configured read.
        int target = (regs_[0] & 3) == 1 ? 0 : (regs_[0] & 3) == 2 ? 1 : -1;
        // A read counts only while driving to a different position and zoom_reads_ is not -1.
        // Example: with zoom_reads_ 3, the third status read after the drive bits change shows the
        // sensor; 0 and 1 both arrive on the first read.
        if (target >= 0 && zoom_ != target && zoom_reads_ >= 0 && ++reads_while_driving_ >= zoom_reads_)
            zoom_ = target;
        // Over-current is active high, while the status-B and both supply bits are active low.
        // With no flags set and the zoom between the sensors, the byte is 0xE0.
        v = (zoom_ == 0 ? 0x04 : 0) | (zoom_ == 1 ? 0x08 : 0) | (over_current_ ? 0x10 : 0) |
            (status_b_low_ ? 0 : 0x20) | (ctrl_fault_ ? 0 : 0x40) | (inst_fault_ ? 0 : 0x80);
        break;
    }
    case 1:
        // Bit 0x40 reads back as the inverse of bit 0x40 last written to register 1.
        v = (running_ ? 0x02 : 0) | (stack_fault_ ? 0x04 : 0) | (ground_fault_ ? 0x10 : 0) |
            ((regs_[1] & 0x40) != 0 ? 0 : 0x40);
        break;
    case 4:
        v = ramp_address_ & 0xFF;
        break;
    case 5:
        v = ramp_address_ >> 8;
        break;
    case 12:
        v = versions_;
        break;
    case 13:
        v = type_;
        break;
    case 14:
        v = reg14_;
        break;
    default:
        // Even window ports give the low byte of the word and odd ports the high byte. Any port
        // this switch does not name, including 32 and up, reads 0 and still succeeds.
        if (port >= 16 && port < 32) {
            std::uint16_t word = memory_[window_address(port)];
            v = (port & 1) == 0 ? word & 0xFF : word >> 8;
        }
        break;
    }
    // A refused read is logged with value 0, and *value is left untouched.
    log_.push({false, port, refused ? 0 : v});
    if (refused)
        return pf_error(PF_ERR_IO);
    *value = v;
    return 0;
}

int sim_pardo_board::write_port(std::uint32_t port, int, std::uint32_t value)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    bool refused = inject() || (fail_port_ == static_cast<int>(port) && fail_write_);
    // Logged before the range check, so refused writes and writes to ports 32 and up also appear,
    // with the value that was asked for.
    log_.push({true, port, value});
    if (refused)
        return pf_error(PF_ERR_IO);
    if (port >= 32)
        return pf_error(PF_ERR_INVALID_PARAM);
    // Only the low byte of value is kept.
    auto byte = static_cast<std::uint8_t>(value);
    if (port == 0) {
        // A change of drive bits restarts the read count; writing the same drive bits again leaves
        // a drive in progress alone.
        if ((byte & 3) != (regs_[0] & 3))
            reads_while_driving_ = 0;
        // Bit 3 clears the over-current latch on write; a 0 in that bit leaves the latch as it is.
        if ((byte & 0x08) != 0)
            over_current_ = false;
    } else if (port == 1) {
        // Bit 0 starts the ramp, and bits 3 and 5 clear the stack and ground faults; 0 bits change
        // none of these flags.
        if ((byte & 0x01) != 0)
            running_ = true;
        if ((byte & 0x08) != 0)
            stack_fault_ = false;
        if ((byte & 0x20) != 0)
            ground_fault_ = false;
    } else if (port >= 16) {
        // A window write replaces one byte of the word and keeps the other.
        std::uint16_t& word = memory_[window_address(port)];
        word = (port & 1) == 0 ? static_cast<std::uint16_t>((word & 0xFF00) | byte)
                               : static_cast<std::uint16_t>((word & 0x00FF) | byte << 8);
    }
    // Stored last, because the port-0 check above compares against the drive bits that were there
    // before.
    regs_[port] = byte;
    return 0;
}
