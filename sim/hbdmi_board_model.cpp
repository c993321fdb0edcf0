/*
 * Answers the port-I/O model's reads and writes for the board under one recursive lock, which the
 * setters and log readers take too. A read picks its register by width and port, a write only
 * stores the value by port and width; both go into the bounded log, and a configured
 * port/direction fails with an I/O error after being logged.
 */
#include "sim/hbdmi_board_model.h"

namespace {

// Channel n's position and set-up word share port 4n; its signal strength
// is the 16-bit register at 16 + 2n.
int position_channel(std::uint32_t port) { return port == 4 || port == 8 || port == 12 ? int(port / 4) : 0; }

// Ports 18, 20 and 22 map to channels 1, 2 and 3; 20 gives (20 - 16) / 2 = 2, and any other port
// gives 0.
int strength_channel(std::uint32_t port)
{
    return port == 18 || port == 20 || port == 22 ? int(port - 16) / 2 : 0;
}

bool valid_channel(int channel) { return channel >= 1 && channel <= 3; }

} // namespace

void sim_hbdmi_board::set_position(int channel, std::int32_t counts)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // Channels outside 1 to 3 are dropped without effect.
    if (valid_channel(channel))
        positions_[channel - 1] = counts;
}

void sim_hbdmi_board::set_channel_status(int channel, std::uint8_t status)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (valid_channel(channel))
        channel_status_[channel - 1] = status;
}

void sim_hbdmi_board::set_signal_strength(int channel, std::uint16_t strength)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (valid_channel(channel))
        strengths_[channel - 1] = strength;
}

void sim_hbdmi_board::set_general_status(std::uint8_t status)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    general_ = status;
}

void sim_hbdmi_board::fail_port(int port, bool write)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    fail_port_ = port;
    fail_write_ = write;
}

std::vector<sim_hbdmi_access_t> sim_hbdmi_board::accesses() const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    return log_.from();
}

void sim_hbdmi_board::clear_accesses()
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    log_.clear();
}

std::uint32_t sim_hbdmi_board::written(std::uint32_t port, int width) const
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    auto it = written_.find({port, width});
    return it == written_.end() ? 0 : it->second;
}

bool sim_hbdmi_board::refused(std::uint32_t port, bool write) const
{
    // Called only with lock_ held; reads of fail_port_ and fail_write_ rely on that.
    return fail_port_ == static_cast<int>(port) && fail_write_ == write;
}

int sim_hbdmi_board::read_port(std::uint32_t port, int width, std::uint32_t* value)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    std::uint32_t v = 0;
    // A port or width matching no register reads 0 rather than failing, and a width of 1 on port 4
    // is not a position read.
    if (width == 1 && port == 0)
        v = general_;
    else if (width == 1 && port >= 1 && port <= 3)
        v = channel_status_[port - 1];
    else if (width == 4 && position_channel(port) != 0)
        v = static_cast<std::uint32_t>(positions_[position_channel(port) - 1]);
    else if (width == 2 && strength_channel(port) != 0)
        v = strengths_[strength_channel(port) - 1];
    bool fails = refused(port, false);
    // A refused read is logged with 0 and leaves *value untouched.
    log_.push({false, port, width, fails ? 0 : v});
    if (fails)
        return pf_error(PF_ERR_IO);
    *value = v;
    return 0;
}

int sim_hbdmi_board::write_port(std::uint32_t port, int width, std::uint32_t value)
{
    std::lock_guard<std::recursive_mutex> hold(lock_);
    // A write is logged and remembered before the fault check, so a refused write still shows in
    // accesses() and written().
    log_.push({true, port, width, value});
    written_[{port, width}] = value;
    if (refused(port, true))
        return pf_error(PF_ERR_IO);
    return 0;
}
