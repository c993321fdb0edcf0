// The test's side of the motion wrapper stand-in ("Quorantix.dll"): the
// generic control (scenario, faults, hidden entries, call log) and the VDX
// controller's own (sim/vdx_control.h).
//
// While the client lives, bindings bind through the stand-in resolver, so
// that hidden entries are missing for them, and the library shows the
// single position form (GetPosition_QTX): it exports both forms, which a
// binding would refuse together.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/entry_table.h"
#include "sim/stand_in_client.h"
#include "sim/vdx_control.h"

enum sim_vdx_position_form_t {
    // GetPosition_QTX alone.
    SIM_VDX_SINGLE_POSITION,
    // GetActualPosition_QTX and GetCommandedPosition_QTX.
    SIM_VDX_SPLIT_POSITION,
    // All three, which no binding accepts.
    SIM_VDX_BOTH_POSITIONS,
};

class sim_vdx_client : public sim_stand_in_client {
  public:
    sim_vdx_client();
    ~sim_vdx_client();

    // Empty when both control interfaces were found.
    const std::string& failure() const;

    // Which position entries the binding finds from now on.
    bool show_position_form(sim_vdx_position_form_t form);

    bool push_event(std::int32_t code);
    std::int32_t events_pending() const;
    // Null: the library's own text again.
    bool set_error_text(const char* text);
    bool can_pdo(std::int32_t cob_id, std::int32_t word, const std::array<std::uint8_t, 8>& data);
    bool can_emcy(std::int32_t node, std::int32_t error_code, std::int32_t word, std::uint8_t error_register,
                  const std::array<std::uint8_t, 5>& data, std::uint8_t flag);

    // Status reads for which a Move of the axis at that place (0-7) shows
    // it moving (2 at first); then it reads stopped at its target. The
    // position that the driver reads (the commanded one) is the target from
    // the Move on. A stop (StopAxis_QTX, or Stop_QTX for every axis) ends
    // the move where the axis is on its way: after k of the move's status
    // reads, a move from a to b with n polls has come to
    // a + (b - a) * k / (n + 1), which is its position from then on, and the
    // next status read finds it stopped, so that a wait ends at once.
    bool set_move_polls(std::int32_t axis, std::int32_t polls);

    // A stage of two axes, as the controller holds its set-up: handle 5, X
    // at place 0 (node 0, 1000 counts a unit, travel -10 to 10) and Z at
    // place 2 (node 2, 500 counts a unit, homed at set-up, travel -1 to 1).
    bool set_xz_stage();

    // Back to the library just loaded, in the single position form.
    void reset();

  private:
    const sim_vdx_control_t* vdx_ = nullptr;
    std::string failure_;
    sim_stand_in_resolving resolving_;
};
