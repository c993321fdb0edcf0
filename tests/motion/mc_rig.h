// A motion record on the scripted motion driver, for the controller-
// independent motion operations: the driver's calls read back as short
// texts ("move 0 1.001", "delay 1", ...) that a test compares in one line.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "motion/mc_info.h"

namespace pm_test {

struct McAxisSpec {
    char label;
    std::int32_t steps = 200;
    float pitch = 20;
    std::uint16_t microsteps = 10;
    std::int16_t home_type = 1;
    float min = 0;
    float max = 0;
};

// The linear axes X, Y, Z and the rotary T, R, P of a full stage, each with
// McAxisSpec's defaults for what it does not give.
inline std::vector<McAxisSpec> stage_axes()
{
    return {{'X'}, {'Y'}, {'Z'}, {'T', 360, 1, 1}, {'R', 360, 1, 1}, {'P', 360, 1, 1}};
}

class McRig {
  public:
    // Axes 0.. in the order given, active, homed, in relative mode and not
    // under joystick; the role indexes follow the labels. The driver table
    // holds the scripted driver, selected for the kind.
    explicit McRig(const std::vector<McAxisSpec>& axes, int kind = MC_KIND_PMAC);
    ~McRig();
    McRig(const McRig&) = delete;
    McRig& operator=(const McRig&) = delete;

    mc_info_t* rec() { return &rec_; }
    mc_axis_t& axis(std::uint16_t i) { return rec_.axis[i]; }
    // Selects the scripted driver again, for another kind.
    void select(int kind);

    // The driver calls so far.
    std::vector<std::string> log() const;
    void clear_log();
    // The slot named as in the log ("move") answers err from its nth call
    // on (1 = the next one).
    void fail(const std::string& op, int err, int nth = 1);

    // Statuses of all axes for the polls of a wait: the first now, the
    // next after each delay; the last one stays.
    void play_statuses(std::deque<std::vector<std::uint16_t>> statuses);
    void set_controller_status(std::uint16_t status);
    void set_error(std::uint16_t axis, std::uint16_t error);
    void set_counts(std::uint16_t axis, std::int32_t counts);
    void set_homed(std::uint16_t axis, bool homed);
    void set_external_closed_loop(std::uint16_t axis, bool supported, bool amp_fault);

  private:
    McRig* previous_;
    int kind_;
    void (*saved_idle_)();
    mc_info_t rec_{};
};

} // namespace pm_test
