// The PMAC driver's operations in the driver table.
#include "motion/drivers/mc_drivers.h"
#include "motion/drivers/pmac_driver.h"
#include "motion/drivers/pmac_open.h"

namespace {

// The fixed answers keep the driver's own names; the external closed loop is
// not a PMAC feature.
constexpr mc_op_count_fn mc_get_kind_pmac = mc_slot_number<MC_KIND_PMAC>;
// The axis count comes from the same fixed-answer template as the kind, instantiated with
// MC_N_AXES, so this slot's answer is set at compile time rather than by a PMAC function.
constexpr mc_op_count_fn mc_get_max_axes_pmac = mc_slot_number<MC_N_AXES>;
// All three closed-loop queries share mc_slot_no, and the setter below shares mc_slot_nothing. The
// _pmac names let the assignments in mc_fill_ops_pmac read uniformly alongside the real PMAC
// functions.
constexpr mc_op_axis_bool_out_fn mc_get_supports_external_closed_loop_pmac = mc_slot_no;
constexpr mc_op_axis_bool_out_fn mc_get_external_closed_loop_enabled_pmac = mc_slot_no;
constexpr mc_op_axis_bool_out_fn mc_get_external_closed_loop_amp_fault_pmac = mc_slot_no;
constexpr mc_op_axis_bool_fn mc_set_external_closed_loop_enabled_pmac = mc_slot_nothing;

} // namespace

// Each assignment writes its own slot, so their order does not matter. A slot not named here keeps
// whatever the table held on entry. The table must be filled before any operation is called
// through it.
void mc_fill_ops_pmac(mc_ops_t* ops)
{
    ops->mc_get_axis_config = mc_get_axis_config_pmac;
    ops->mc_set_accel = mc_set_accel_pmac;
    ops->mc_set_velocity = mc_set_velocity_pmac;
    ops->mc_set_ss_vel = mc_set_ss_vel_pmac;
    ops->mc_set_mode = mc_set_mode_pmac;
    ops->mc_enable_fkey = mc_enable_fkey_pmac;
    ops->mc_disable_fkey = mc_disable_fkey_pmac;
    ops->mc_enable_joy = mc_enable_joy_pmac;
    ops->mc_disable_joy = mc_disable_joy_pmac;
    ops->mc_enable_pos_report = mc_enable_pos_report_pmac;
    ops->mc_disable_pos_report = mc_disable_pos_report_pmac;
    ops->mc_move = mc_move_pmac;
    ops->mc_stop = mc_stop_pmac;
    ops->mc_get_status = mc_get_status_pmac;
    ops->mc_get_error = mc_get_error_pmac;
    ops->mc_get_ipos = mc_get_ipos_pmac;
    ops->mc_get_revision = mc_get_revision_pmac;
    ops->mc_fkey_label = mc_fkey_label_pmac;
    ops->mc_z_home = mc_z_home_pmac;
    ops->mc_find_home = mc_find_home_pmac;
    ops->mc_get_event = mc_get_event_pmac;
    ops->mc_flush_events = mc_flush_events_pmac;
    ops->mc_get_config = mc_get_config_pmac;
    ops->mc_home_state = mc_home_state_pmac;
    ops->mc_axis_pos_report = mc_axis_pos_report_pmac;
    // Get-kind answers MC_KIND_PMAC through the alias above, which is the same value that
    // mc_pmac_get_device requires in a record's kind field before any variable access.
    ops->mc_get_kind = mc_get_kind_pmac;
    ops->mc_vect_motion = mc_vect_motion_pmac;
    ops->mc_get_vect_motion = mc_get_vect_motion_pmac;
    ops->mc_queue_joystick = mc_queue_joystick_pmac;
    ops->mc_delay_motion = mc_delay_motion_pmac;
    ops->mc_get_delay_motion = mc_get_delay_motion_pmac;
    ops->mc_home_multiple_axes = mc_home_multiple_axes_pmac;
    ops->mc_cancel_delayed_motion = mc_cancel_delayed_motion_pmac;
    ops->mc_clamp_stage = mc_clamp_stage_pmac;
    ops->mc_unclamp_stage = mc_unclamp_stage_pmac;
    ops->mc_enable_auto_clamp = mc_enable_auto_clamp_pmac;
    ops->mc_disable_auto_clamp = mc_disable_auto_clamp_pmac;
    ops->mc_enable_auto_focus = mc_enable_auto_focus_pmac;
    ops->mc_disable_auto_focus = mc_disable_auto_focus_pmac;
    ops->mc_auto_focus_zero_set = mc_auto_focus_zero_set_pmac;
    ops->mc_auto_focus_zero_clear = mc_auto_focus_zero_clear_pmac;
    ops->mc_is_auto_focus_enabled = mc_is_auto_focus_enabled_pmac;
    ops->mc_is_auto_focus_zero_set = mc_is_auto_focus_zero_set_pmac;
    ops->mc_is_stage_clamped = mc_is_stage_clamped_pmac;
    ops->mc_get_max_axes = mc_get_max_axes_pmac;
    ops->mc_get_supports_external_closed_loop = mc_get_supports_external_closed_loop_pmac;
    ops->mc_get_external_closed_loop_enabled = mc_get_external_closed_loop_enabled_pmac;
    ops->mc_set_external_closed_loop_enabled = mc_set_external_closed_loop_enabled_pmac;
    ops->mc_get_external_closed_loop_amp_fault = mc_get_external_closed_loop_amp_fault_pmac;
    // Unlike the closed-loop slots, the align-view indicator is given mc_slot_nothing directly,
    // with no _pmac alias, so on a PMAC controller it does whatever that shared default does.
    ops->mc_set_align_view_indicator = mc_slot_nothing;
    ops->mc_close_comm = mc_close_comm_pmac;
    ops->mc_open_comm = mc_open_comm_pmac;
    ops->mc_flush_comm = mc_flush_comm_pmac;
}
