// A simulated serial instrument board (YQKL, KLV, KEZ or WGA) on a serial
// line: it parses the frames of the board's command set, checks their
// checksums, answers from the set's code and length tables, and keeps a
// state that the commands act on. Tests set the state, inject faults and
// unsolicited reports, and read the log of frames received and those of the
// ramp loads and PIFOC levels, each the newest within the simulators' bound.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "sim/bounded_log.h"
#include "sim/serial_device.h"
#include "sim/serial_line.h"

// What a position reading of a board's Tolvar counter returns: the count
// and the counter's two status bytes. valid 0 is no reading; error 1 a
// counting error; valid 1 and error 0 a good count.
struct sim_tolvar_reading {
    std::int32_t count = 0;
    std::uint8_t valid = 1;
    std::uint8_t error = 0;
};

class sim_instrument_board;

// How a fault spoils a frame of the board's: NAK, a bad checksum, no
// answer, or a reply cut short.
enum class sim_board_fault { nak, bad_checksum, silence, short_reply };

// The Tolvar counter of a KLV board, set as a read-out's display is: a
// standing reading, and a script of readings that go first, one per
// position reading. A frame that a fault spoils takes none. Safe to set
// while the board answers.
class sim_tolvar_counter {
  public:
    explicit sim_tolvar_counter(sim_instrument_board& board) : board_(board) {}
    // The reading once the script is used up.
    void set(sim_tolvar_reading reading);
    // Readings for the next position readings, in order, before the
    // standing one.
    void script(const std::vector<sim_tolvar_reading>& readings);
    // The next `calls` position readings fail as the fault spoils their
    // frames (a short reply keeps `bytes` bytes).
    void fail(sim_board_fault kind, int calls = 1, std::size_t bytes = 0);

  private:
    sim_instrument_board& board_;
};

class sim_instrument_board {
  public:
    struct RampLoad {
        std::uint8_t slot = 0;
        std::vector<std::uint8_t> header; // the 13 argument bytes of RAMP_LOAD
        std::vector<std::uint16_t> samples;
        int blocks = 0;
        bool completed = false;

        std::size_t heap_bytes() const { return sim_heap_bytes(header) + sim_heap_bytes(samples); }
    };

    struct State {
        // EEPROM identity.
        std::uint8_t system_type = 0, camera_type = 0, light_type = 0, board_kind = 0;
        std::int32_t serial = 0;
        std::uint16_t date = 0;
        // Error bytes of POWER_CHK, SYSERR, PZT_CHK and DD_VOLTCHK.
        std::uint8_t power_check = 0, syserr = 0, pzt_chk = 0, dd_voltchk = 0;
        // Rail readings +12, -15, +15, +200 V.
        std::uint8_t adc[4] = {120, 150, 150, 200};
        std::uint8_t sw_version = 13;
        std::uint8_t expansion = 0;
        std::map<int, std::uint8_t> io;
        // The light level as the board holds it (the word or byte last set).
        int llc = 0;
        std::uint8_t llc_mode = 0;
        int llc_mode_value = 0;
        // Each LLC_READ moves the held level on by this much after answering.
        int llc_drift = 0;
        // LLC_STABLE answers 0 this many times, then 1 (-1: never stable).
        int llc_unstable_polls = 0;
        // The ramp id in each of the 12 slots, 255 when free; the idle byte.
        std::uint8_t slots[12] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
        std::uint8_t ramp_idle = 1;
        // Every ramp load, RAMP_DATA adding its samples to the newest: the
        // newest loads within sim_log_bound_bytes (sim/bounded_log.h), by what
        // they cost with their header and samples. loads.clear() empties the
        // log alone, a load under way included.
        sim_bounded_lines<RampLoad> loads;
        // Status of RAMP_DATA, RAMP_UPDATERATE replies.
        std::uint8_t ramp_data_status = 0, updaterate_status = 0;
        // RAMP_DATA frames whose checksums did not match.
        int bad_ramp_frames = 0;
        // PIFOC readings: PC_ADC_READ takes the next (shift, value) from the
        // queue, or the last one again; PC_READ answers these 25 bytes.
        std::deque<std::pair<std::uint8_t, std::uint32_t>> adc_readings;
        std::pair<std::uint8_t, std::uint32_t> last_reading{4, 0};
        std::vector<std::uint8_t> pc_read = std::vector<std::uint8_t>(25, 0);
        // Every PIFOC level written, in order: the newest within the bound,
        // emptied alone by pifoc_levels.clear().
        sim_bounded_lines<int> pifoc_levels;
        // Motor 0 (turret) position and how many MOTOR_READs it takes to get
        // to a new target; align view and ring spot, and how many moving
        // polls answer 1 after a change (-1: always moving).
        std::uint8_t turret = 1;
        int turret_reads_to_arrive = 1;
        std::uint8_t align_view = 0, ring_spot = 0;
        int av_moving_polls = 0, rs_moving_polls = 0;
        // Moves in progress.
        std::uint8_t turret_target = 1;
        int turret_reads_left = 0, av_polls_left = 0, rs_polls_left = 0;
        // What TOLVAR_POS answers: the next scripted reading, else the
        // standing one.
        std::deque<sim_tolvar_reading> tolvar_script;
        sim_tolvar_reading tolvar;
        // Reply data for the other queries, by command (kx_cmd_t); zeros
        // where nothing is set.
        std::map<int, std::vector<std::uint8_t>> replies;
    };

    // instrBdType 1, 3, 6 or 7.
    explicit sim_instrument_board(int instrBdType);

    void attach(sim_serial_line& line);

    State state() const;
    void update(const std::function<void(State&)>& change);
    // The Tolvar counter's readings (a KLV board's; other boards have no
    // such command).
    sim_tolvar_counter& tolvar() { return tolvar_; }

    // Faults of the next `calls` frames of a command (kx_cmd_t; -1 any
    // command). A refused or unanswered frame does not act on the state.
    using Fault = sim_board_fault;
    void fault(int cmd, Fault kind, int calls = 1, std::size_t bytes = 0);
    // Report frames (code, value) sent just before the next reply.
    void queue_reports(std::vector<std::pair<std::uint8_t, std::uint8_t>> reports);
    // A report frame sent now, outside any exchange.
    void send_report(std::uint8_t code, std::uint8_t value);

    // The frames received, as bytes: the newest within the bound, from the
    // one numbered `since` on, and the number of the next in `end` (as
    // sim_serial_device::log); and how many were answered (or refused, or
    // left unanswered).
    std::vector<std::string> frames(std::size_t since = 0, std::size_t* end = nullptr) const;
    int handled() const { return handled_; }

    // The code of a command in this board's set (-1: none).
    int code(int cmd) const;

    static std::string frame(std::uint8_t code, const std::vector<std::uint8_t>& data);
    static std::string ack();
    static std::string nak();

  private:
    std::string answer(const std::string& frame);
    std::string act(int cmd, const std::uint8_t* args, int nargs, const std::string& frame);
    std::string data_reply(int cmd, std::vector<std::uint8_t> data);

    struct Pending {
        int cmd;
        Fault kind;
        int calls;
        std::size_t bytes;
    };

    int set_;
    std::map<int, int> cmd_of_code_;
    sim_serial_device device_;
    sim_serial_line* line_ = nullptr;
    mutable std::mutex lock_;
    State state_;
    std::vector<Pending> faults_;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> reports_;
    std::atomic<int> handled_{0};
    sim_tolvar_counter tolvar_{*this};
};
