// The simulated PMAC boards behind the PMAC communication library stand-in:
// per board a variable store keyed by letter and number, a queue of
// unsolicited characters, the hooked interrupt event and the motion
// program's side of the action handshake (sim/pmac_control.h tells what it
// does). The stand-in guards it with its lock.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>

struct pmac_value_t {
    bool is_double = false;
    long l = 0;
    double d = 0;
    double as_double() const { return is_double ? d : static_cast<double>(l); }
    long as_long() const { return is_double ? static_cast<long>(d) : l; }
};

enum pmac_toggle_mode_t { PMAC_TOGGLE_AT_ONCE, PMAC_TOGGLE_LATE, PMAC_TOGGLE_NEVER, PMAC_TOGGLE_ZERO };

struct pmac_sim_board_t {
    bool open = false;
    std::map<std::pair<char, std::uint16_t>, pmac_value_t> vars;
    std::deque<char> chars;
    std::intptr_t event = 0;
    pmac_toggle_mode_t toggle_mode = PMAC_TOGGLE_AT_ONCE;
    int late_polls = 0;
    int busy_polls = 0;
    // Toggle reads left before a late request is taken; -1: none waiting.
    int late_left = -1;
    // Busy-word reads left that answer non-zero.
    int busy_left = 0;
    // Reads of the home-done word P22 that a homing takes.
    int home_polls = 0;
    // Reads of P22 left before the homing started last ends; -1: none running.
    int home_left = -1;
    // Motors whose home-good bit a homing leaves clear.
    long home_bad = 0;
    // What the motion program leaves in its error word P27 after an action.
    std::map<long, long> action_errors;
    // Reads of a motor's status word that a move started by its go flag
    // shows moving (1); the read after them finds it stopped (2) at its
    // target, as the mode word gives it (1: the target; else that far on).
    int move_polls = 2;
    // Status reads left of each motor's running move, by motor number; -1:
    // none running.
    std::array<int, 9> move_left;
    // Motors whose status or position word a test set: their moves are the
    // script's, and the board leaves both words alone.
    long scripted = 0;

    pmac_sim_board_t();
    // The board's answer to a read; the handshake variables move on here.
    bool read(char letter, std::uint16_t number, pmac_value_t* value);
    void write(char letter, std::uint16_t number, pmac_value_t value);
    // A test's value of a variable, set before this.
    void scripted_var(char letter, std::uint16_t number);

  private:
    long get_long(char letter, int number) const;
    void set_long(char letter, int number, long value);
    void take_request();
    void run_action(long action);
    void finish_homing();
    void start_move(int motor);
    // reached: at the target; else stopped where the motor is.
    void end_move(int motor, bool reached);
};

struct pmac_sim_t {
    std::map<std::int32_t, pmac_sim_board_t> boards;
    std::map<std::string, std::string> responses;

    pmac_sim_board_t& board(std::int32_t n) { return boards[n]; }
    // One scenario item (sim/pmac_control.h); SIM_CONTROL_* results.
    std::int32_t set(const std::string& key, const std::string& value);
};
