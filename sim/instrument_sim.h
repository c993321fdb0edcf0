// Ready-made simulated instruments, one per board family: the serial boards
// (YQKL, KLV, its RHW variant with a wave monitor, KEZ, WGA with a
// temperature controller) on the simulated board, each device on a line of
// its own, and the Pardo board on the register model of port-I/O unit 0.
// A new instrument is healthy: its EEPROM identity matches what configure()
// writes into a record, every supply reads inside its range and no error
// byte is set. The knobs break one thing at a time; the devices themselves
// stay reachable for anything finer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/errors.h"
#include "sim/instrument_board_sim.h"
#include "sim/pardo_board_model.h"
#include "sim/serial_line.h"
#include "sim/temp_controller_sim.h"
#include "sim/wave_monitor_sim.h"

struct sysinfo_t;

enum class sim_family { yq, klv, rhw, kez, wga, pardo };

// The supply rails that a power check names.
enum class sim_rail { p12, p15, n15 };

class sim_instrument {
  public:
    // system_type 0 takes the family's usual model: YQ 6 (a PZT scanner),
    // KLV 4, RHW 19, KEZ 15, WGA 16, Pardo 14.
    explicit sim_instrument(sim_family family, int system_type = 0,
                            sim_line_kind kind = sim_line_kind::in_memory);
    ~sim_instrument();
    sim_instrument(const sim_instrument&) = delete;
    sim_instrument& operator=(const sim_instrument&) = delete;

    // What a calibration file of this instrument holds, written into a
    // started record: board kind, system, camera, light and frame-grabber
    // kinds, serial number and date, the ports, the scanner supply, and the
    // sub-records the family needs (WGA: its record, with the materials file
    // written into dir and the camera frame of mode 0). The texts are the
    // record's own copies. A PIFOC scanner (WGA, and YQ on its PIFOC types)
    // also comes with its SWLI scan ramp (d10s81c25.b12345), written into
    // the library's ramps directory (u_ramps_dir(), which "HV_RAMPS_DIR"
    // names), which must exist, unless a file of that name is there
    // already, which is kept: the switch-on reads it, and without it
    // inst_on fails with ERR_NO_RAMP_INFO. Other scanners come with none.
    // Every switch-on also wants the acquisition set up
    // (acqInfo.acqInitDone) before it reads the ramps.
    err_code_t configure(sysinfo_t* si, const std::string& dir = ".") const;

    sim_family family() const { return family_; }
    int system_type() const { return system_type_; }
    int board_kind() const;

    // Null where the family has no such device.
    sim_instrument_board* board() { return board_.get(); }
    sim_wave_monitor* wave_monitor() { return wave_monitor_.get(); }
    sim_temp_controller* temp_controller() { return temp_.get(); }
    sim_pardo_board* pardo() { return pardo_.get(); }
    // The Tolvar counter of a KLV board (RHW's too), which a Tolvar position
    // reading (POSINSTR_TOLVAR) reads: a good count of 0 until set.
    sim_tolvar_counter* tolvar();
    // Empty where the line is not there (a host without the line kind).
    const std::string& unsupported() const;

    // Knobs. The board reports this SYSERR byte.
    void fail_system_error(std::uint8_t byte);
    // POWER_CHK names the rail (the family's first byte for it) and the
    // rail reads outside its range; on Pardo the instrument supply faults.
    void fail_supply(sim_rail rail);
    // The scanner supply (+200 V) reads below every range.
    void fail_scanner_supply();
    // The EEPROM's serial number differs from the calibration file's.
    void mismatch_identity();
    // The board stops answering (on Pardo: every read of the status
    // register fails); the wave monitor and the temperature controller stay
    // silent to every message.
    void silence_board();
    void silence_wave_monitor();
    void silence_temp_controller();

    // The serial number and date of the instrument.
    static constexpr std::int32_t serial = 4711;
    static constexpr std::uint16_t date = 2613;
    // The serial number of a PIFOC scanner, which its ramp files carry.
    static constexpr std::int32_t pifoc_serial = 12345;

  private:
    bool has_pifoc() const;
    err_code_t write_ramps() const;

    sim_family family_;
    int system_type_;
    std::unique_ptr<sim_serial_line> board_line_, wm_line_, temp_line_;
    std::unique_ptr<sim_instrument_board> board_;
    std::unique_ptr<sim_wave_monitor> wave_monitor_;
    std::unique_ptr<sim_temp_controller> temp_;
    std::shared_ptr<sim_pardo_board> pardo_;
    std::string unsupported_;
};
