// Model of the Pardo instrument board's 32 byte-wide registers on a port-I/O
// unit: motor and ramp control with their status bits, the zoom with its
// two sensors and over-current latch, light level and PZT DAC, the ramp
// address registers and the 4 x 0x4000-word ramp memory behind its
// 8-word page window, and a log of every access that keeps its newest part
// within sim_log_bound_bytes (sim/bounded_log.h).
#pragma once

#include <cstdint>
#include <vector>

#include "sim/bounded_log.h"
#include "sim/port_io_model.h"

struct sim_pardo_access_t {
    bool write;
    std::uint32_t port;
    std::uint32_t value; // written, or the value the read gave
};

class sim_pardo_board : public sim_port_io_model {
  public:
    sim_pardo_board();

    // The zoom: where it stands (0, 1, or -1 between the sensors), and how
    // many status reads a drive takes to reach the sensor it drives to
    // (-1: never).
    void set_zoom(int position);
    void set_zoom_reads(int reads);
    int zoom() const;
    // Latches the zoom over-current bit (until cleared by motor bit 3).
    void trip_over_current();
    // Status bits.
    void set_stack_fault(bool on);
    void set_ground_fault(bool on);
    void set_ramp_running(bool on);
    void set_supply_faults(bool controller, bool instrument);
    void set_status_b_low(bool on);
    void set_reg14_bits(std::uint8_t bits);
    void set_board(std::uint8_t type, std::uint8_t versions);
    void set_current_ramp_address(std::uint16_t address);

    // Fails the access that comes `after` accesses from now (0: the next).
    void fail_access(long after);
    // Fails every access to a port of this direction until cleared (-1).
    void fail_port(int port, bool write);

    // The accesses, as they came: the newest of them within the bound, from
    // the one numbered `since` on, and the number of the next in `end`.
    std::vector<sim_pardo_access_t> accesses(std::size_t since = 0, std::size_t* end = nullptr) const;
    // Empties that log; the registers, the ramp memory and the faults stay.
    void clear_accesses();
    std::uint16_t ramp_word(std::uint32_t address) const;
    std::uint8_t written(std::uint32_t port) const;

  protected:
    int read_port(std::uint32_t port, int width, std::uint32_t* value) override;
    int write_port(std::uint32_t port, int width, std::uint32_t value) override;

  private:
    bool inject();
    std::uint32_t window_address(std::uint32_t port) const;

    std::uint8_t regs_[32] = {};
    std::vector<std::uint16_t> memory_;
    int zoom_ = -1;
    int zoom_reads_ = 1;
    int reads_while_driving_ = 0;
    bool over_current_ = false;
    bool stack_fault_ = false;
    bool ground_fault_ = false;
    bool running_ = false;
    bool ctrl_fault_ = false;
    bool inst_fault_ = false;
    bool status_b_low_ = false;
    std::uint8_t reg14_ = 0;
    std::uint8_t type_ = 0;
    std::uint8_t versions_ = 0;
    std::uint16_t ramp_address_ = 0;
    long fail_after_ = -1;
    int fail_port_ = -1;
    bool fail_write_ = false;
    sim_bounded_lines<sim_pardo_access_t> log_;
};
