// Model of the HBDMI interferometer board's port window on a port-I/O unit:
// the control register, the general and per-channel status bytes, the
// set-up words, the 32-bit position and 16-bit signal-strength registers of
// its three channels, and a log of every access with its width that keeps
// its newest part within sim_log_bound_bytes (sim/bounded_log.h).
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "sim/bounded_log.h"
#include "sim/port_io_model.h"

struct sim_hbdmi_access_t {
    bool write;
    std::uint32_t port;
    int width;           // 1, 2 or 4 bytes
    std::uint32_t value; // written, or the value the read gave
    bool operator==(const sim_hbdmi_access_t&) const = default;
};

class sim_hbdmi_board : public sim_port_io_model {
  public:
    // Channel 1 to 3.
    void set_position(int channel, std::int32_t counts);
    void set_channel_status(int channel, std::uint8_t status);
    void set_signal_strength(int channel, std::uint16_t strength);
    void set_general_status(std::uint8_t status);
    // Every access to this port in this direction fails (port -1: none).
    void fail_port(int port, bool write);

    // The accesses, as they came: the newest of them within the bound.
    std::vector<sim_hbdmi_access_t> accesses() const;
    // Empties that log; the registers, what was written and the fault stay.
    void clear_accesses();
    // The last value written to a port at a width, 0 when none was; kept
    // apart from the log, which may have dropped that write long since.
    std::uint32_t written(std::uint32_t port, int width) const;

  protected:
    int read_port(std::uint32_t port, int width, std::uint32_t* value) override;
    int write_port(std::uint32_t port, int width, std::uint32_t value) override;

  private:
    bool refused(std::uint32_t port, bool write) const;

    std::uint8_t general_ = 0;
    std::uint8_t channel_status_[3] = {};
    std::int32_t positions_[3] = {};
    std::uint16_t strengths_[3] = {};
    sim_bounded_lines<sim_hbdmi_access_t> log_;
    // By port and width.
    std::map<std::pair<std::uint32_t, int>, std::uint32_t> written_;
    int fail_port_ = -1;
    bool fail_write_ = false;
};
