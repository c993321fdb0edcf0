// The simulated VDX controller behind the motion wrapper stand-in: its
// connection, its event queue, its last error, the CAN callbacks registered
// with it, the DMI position instrument and eight axis places. The entry
// points (quorantix.cpp) hold `lock` while they work on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "motion/qtx_library.h"

struct vdx_axis_t {
    // 0: no axis at this place.
    char label = 0;
    int node = 0xFFFF;
    double pitch = 1;
    int home_type = 0;
    double travel_zero = 0;
    double travel_min = 0;
    double travel_max = 0;
    // In the library's units, as GetAcceleration and GetVelocity give them
    // and SetAcceleration and SetVelocity take them.
    int accel = 1000;
    int velocity = 1000;
    std::vector<int> status{0};
    std::size_t status_read = 0;
    int error = 0;
    std::uint8_t homed = 0;
    std::uint8_t joystick = 0;
    std::uint8_t position_report = 0;
    std::uint16_t mode = 0;
    // In counts. The commanded position is a Move's target from the Move
    // on; the actual one is where the axis is on its way there.
    double commanded = 0;
    double actual = 0;
    std::uint8_t ext_supported = 0;
    std::uint8_t ext_enabled = 0;
    std::uint8_t ext_amp_fault = 0;
    // A FindHome: the axis reports moving (status 1) for home_polls status
    // reads, then stopped; home_found is its home state afterwards.
    int home_polls = 0;
    std::uint8_t home_found = 1;
    // A Move: the axis reports moving for move_polls status reads, then
    // stopped (2), unless a test set its status sequence, which then stays.
    // It travels from where it was to the target in equal steps, one at
    // each of those reads, and is there at the read that finds it stopped;
    // an axis whose status is scripted is at the target at once.
    int move_polls = 2;
    bool status_scripted = false;
    double move_from = 0;
    // Status reads of the running move so far and in all; 0 in all: none runs.
    int move_steps = 0;
    int move_step_count = 0;

    // The next answer of the status sequence (the last one stays), which
    // carries a running move one step on.
    int next_status();
    void find_home();
    void start_move();
    // At the commanded position, no move running.
    void settle();
    // Ends a running move where the axis is: stopped from the next status
    // read, its target the place it stopped at.
    void stop();
};

struct vdx_controller_t {
    static constexpr int AXES = 8;

    bool initialised = false;
    bool open = false;
    std::int64_t handle = 1;
    std::string device;
    int status = 0;
    int error = 0;
    std::string config_file;
    bool config_file_set = false;
    std::uint8_t reports = 0;
    std::uint8_t align_view = 0;
    std::deque<int> events;
    // The last failure's text, and the text a test set in its place.
    std::string last_error;
    std::string error_text;
    bool error_text_set = false;
    mc_qtx_pdo_callback_t pdo = nullptr;
    mc_qtx_emcy_callback_t emcy = nullptr;
    std::uint32_t dmi_status = 0;
    std::map<int, std::int32_t> dmi_position;
    std::map<int, std::int32_t> dmi_preset;
    std::vector<std::int32_t> dmi_buffer;
    int dmi_trigger = 0;
    vdx_axis_t axis[AXES];

    // The axis at that place, or null.
    vdx_axis_t* find_axis(int n);
    bool is_open(std::int64_t h) const { return open && h == handle; }
    // What GetErrorString answers.
    const std::string& error_string() const { return error_text_set ? error_text : last_error; }
    // Sets one scenario item; SIM_CONTROL_* results.
    std::int32_t set(const std::string& key, const std::string& value);
};
