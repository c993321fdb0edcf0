/*
 * Holds the global operation table mc_ops through which motion calls reach the selected controller
 * driver. default_ops answers not-available in every slot except flush, kind and max-axes.
 * mc_select_driver resets the table to those defaults and lets the kind's fill function overwrite
 * the slots it provides. mc_reset_driver closes the link and restores the defaults. The fill
 * function for each kind can be replaced, and the registered state reset restores both tables.
 * Only one record owns the table at a time. mc_feature_supported compares the owner's firmware
 * with per-kind minimums, and mc_check_ready relies on it.
 */
#include "motion/mc_ops.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/hooks.h"
#include "motion/drivers/mc_drivers.h"
#include "platform/state_reset.h"

namespace {

// Fallbacks: flushing succeeds and does nothing, the kind is none, and there are 8 axes.
err_code_t flush_events_default(mc_info_t*) { return 0; }
int kind_default() { return MC_KIND_NONE; }
int max_axes_default() { return 8; }

// Every slot gets the not-available answer of its own type.
template <typename R, typename... Args>
void set_not_avail(R (*&slot)(Args...))
{
    // Instantiates mc_op_not_avail with the slot's own parameter types, so each slot keeps its
    // exact signature.
    slot = &mc_op_not_avail<Args...>;
}

mc_ops_t make_default_ops()
{
    // Value-initialised, so any slot not assigned below stays null.
    mc_ops_t ops{};
    set_not_avail(ops.mc_get_axis_config);
    set_not_avail(ops.mc_set_accel);
    set_not_avail(ops.mc_set_velocity);
    set_not_avail(ops.mc_set_ss_vel);
    set_not_avail(ops.mc_set_mode);
    set_not_avail(ops.mc_enable_fkey);
    set_not_avail(ops.mc_disable_fkey);
    set_not_avail(ops.mc_enable_joy);
    set_not_avail(ops.mc_disable_joy);
    set_not_avail(ops.mc_enable_pos_report);
    set_not_avail(ops.mc_disable_pos_report);
    set_not_avail(ops.mc_move);
    set_not_avail(ops.reserved);
    set_not_avail(ops.mc_stop);
    set_not_avail(ops.mc_get_status);
    set_not_avail(ops.mc_get_error);
    set_not_avail(ops.mc_get_ipos);
    set_not_avail(ops.mc_get_revision);
    set_not_avail(ops.mc_fkey_label);
    set_not_avail(ops.mc_z_home);
    set_not_avail(ops.mc_find_home);
    set_not_avail(ops.mc_get_event);
    ops.mc_flush_events = flush_events_default;
    set_not_avail(ops.mc_get_config);
    set_not_avail(ops.mc_home_state);
    set_not_avail(ops.mc_axis_pos_report);
    ops.mc_get_kind = kind_default;
    set_not_avail(ops.mc_vect_motion);
    set_not_avail(ops.mc_get_vect_motion);
    set_not_avail(ops.mc_queue_joystick);
    set_not_avail(ops.mc_delay_motion);
    set_not_avail(ops.mc_get_delay_motion);
    set_not_avail(ops.mc_home_multiple_axes);
    set_not_avail(ops.mc_cancel_delayed_motion);
    set_not_avail(ops.mc_clamp_stage);
    set_not_avail(ops.mc_unclamp_stage);
    set_not_avail(ops.mc_enable_auto_clamp);
    set_not_avail(ops.mc_disable_auto_clamp);
    set_not_avail(ops.mc_enable_auto_focus);
    set_not_avail(ops.mc_disable_auto_focus);
    set_not_avail(ops.mc_auto_focus_zero_set);
    set_not_avail(ops.mc_auto_focus_zero_clear);
    set_not_avail(ops.mc_is_auto_focus_enabled);
    set_not_avail(ops.mc_is_auto_focus_zero_set);
    set_not_avail(ops.mc_is_stage_clamped);
    ops.mc_get_max_axes = max_axes_default;
    set_not_avail(ops.mc_get_supports_external_closed_loop);
    set_not_avail(ops.mc_get_external_closed_loop_enabled);
    set_not_avail(ops.mc_set_external_closed_loop_enabled);
    set_not_avail(ops.mc_get_external_closed_loop_amp_fault);
    set_not_avail(ops.mc_set_align_view_indicator);
    set_not_avail(ops.mc_close_comm);
    set_not_avail(ops.mc_open_comm);
    set_not_avail(ops.mc_flush_comm);
    return ops;
}

const mc_ops_t default_ops = make_default_ops();

constexpr mc_driver_fill_fn builtin_fill[] = {nullptr, mc_fill_ops_sarno, mc_fill_ops_pmac, mc_fill_ops_vdx};
// Working copy that mc_set_driver_fill changes; builtin_fill stays unchanged so that reset_table
// and a null fill can restore it.
mc_driver_fill_fn driver_fill[] = {nullptr, mc_fill_ops_sarno, mc_fill_ops_pmac, mc_fill_ops_vdx};

// The record whose selection the table holds, and that selection's kind:
// one table cannot serve two open controllers of different kinds.
const mc_info_t* table_owner = nullptr;
int table_kind = MC_KIND_NONE;

void reset_table()
{
    mc_ops = default_ops;
    std::memcpy(driver_fill, builtin_fill, sizeof driver_fill);
    table_owner = nullptr;
    table_kind = MC_KIND_NONE;
}

// Registered during static initialisation; the bool exists only so that the call runs.
[[maybe_unused]] const bool table_registered =
    pf_state_register("motion driver table", reset_table, PF_STATE_SETTINGS);

int kind_of_device(const char* device)
{
    std::string upper(device);
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Matching ignores case: an exact name for VDX, a prefix for PMAC (for example "pmac2"), and
    // anything else, including an empty string, counts as SARNO.
    if (upper == "VERIDANEX")
        return MC_KIND_VDX;
    if (upper.starts_with("PMAC"))
        return MC_KIND_PMAC;
    return MC_KIND_SARNO;
}

bool in_use_by_other(const mc_info_t* m)
{
    // Another record holds the table and still has a kind and an open handle (-1 marks a closed
    // one).
    return table_owner != nullptr && table_owner != m && table_owner->kind != MC_KIND_NONE &&
           table_owner->handle != -1;
}

struct version_t {
    int major;
    int minor;
};
constexpr version_t NEVER{-1, -1};

// The minimum firmware of a feature for a kind (NEVER: not supported).
version_t feature_minimum(int feature, int kind)
{
    // Indexed by feature 0 to 6; SARNO never supports feature 4. Every kind other than SARNO reads
    // the pmac row, but mc_feature_supported returns before this for VDX and for unknown kinds.
    static constexpr version_t sarno[] = {{0, 4}, {0, 4}, {0, 0}, {2, 1}, NEVER, {2, 3}, {2, 3}};
    static constexpr version_t pmac[] = {{0, 5}, {0, 5}, {0, 0}, {0, 5}, {0, 6}, {1, 8}, {1, 8}};
    if (feature < 0 || feature > 6)
        return NEVER;
    return kind == MC_KIND_SARNO ? sarno[feature] : pmac[feature];
}

bool in_range(unsigned n, unsigned low, unsigned high) { return n >= low && n <= high; }

} // namespace

mc_ops_t mc_ops = make_default_ops();

const mc_ops_t& mc_default_ops() { return default_ops; }

bool mc_set_driver_fill(int kind, mc_driver_fill_fn fill)
{
    if (kind < MC_KIND_SARNO || kind > MC_KIND_VDX)
        return false;
    // A null fill puts back the built-in one for that kind.
    driver_fill[kind] = fill != nullptr ? fill : builtin_fill[kind];
    return true;
}

err_code_t mc_select_driver(sysinfo_t*, mc_info_t* m, const char* device)
{
    if (device == nullptr)
        return ERR_MC_NOT_AVAIL;
    int kind = kind_of_device(device);
    // Reselecting the same kind, selecting while the table is free, and selecting by the owner
    // itself are all allowed. A refusal leaves mc_ops unchanged.
    if (kind != table_kind && in_use_by_other(m)) {
        gl_PrintHook("mc_select_driver: the driver table serves an open controller of another kind\n");
        return ERR_MC_WRONG_MC;
    }
    // Resetting first makes every slot the new fill does not set answer not-available, instead of
    // keeping the previous driver's function.
    mc_ops = default_ops;
    driver_fill[kind](&mc_ops);
    // Slot 12 is nobody's.
    mc_ops.reserved = default_ops.reserved;
    table_owner = m;
    table_kind = kind;
    if (m != nullptr)
        m->kind = kind;
    return 0;
}

void mc_reset_driver(sysinfo_t* si, mc_info_t* m)
{
    // Closes through the current driver before the table is reset, and only when the record is
    // marked open.
    if (m != nullptr && m->kind != MC_KIND_NONE && m->handle != -1)
        mc_ops.mc_close_comm(si, m);
    mc_ops = default_ops;
    table_owner = nullptr;
    table_kind = MC_KIND_NONE;
    if (m != nullptr)
        m->kind = MC_KIND_NONE;
}

err_code_t mc_check_ready(const mc_info_t* m)
{
    if (m == nullptr)
        return ERR_MC_NOT_AVAIL;
    // Without feature 5 in this firmware the state is not consulted and the controller counts as
    // ready.
    if (!mc_feature_supported(5, m, 0))
        return 0;
    switch (m->state) {
    case MC_STATE_OK:
        return 0;
    case MC_STATE_RESET:
        return ERR_MC_NEEDS_RESET;
    case MC_STATE_ESTOP:
        return ERR_MC_KILL_SWITCH;
    default:
        return ERR_MC_MISC;
    }
}

bool mc_feature_supported(int feature, const mc_info_t* m, unsigned serial)
{
    // The kind comes from the table rather than from m, so while the defaults are installed every
    // feature reports unsupported.
    int kind = mc_ops.mc_get_kind();
    if (kind == MC_KIND_VDX)
        return true;
    if (kind != MC_KIND_SARNO && kind != MC_KIND_PMAC)
        return false;
    // Feature 2 depends on the serial number alone, so m may be null here.
    if (feature == 2)
        return mc_zstage_class_e(serial) || mc_zstage_class_f(serial) || mc_zstage_class_any(serial);
    version_t need = feature_minimum(feature, kind);
    if (need.major < 0 || m == nullptr)
        return false;
    // Example: a minimum of 2.3 passes firmware 2.3 and 3.0 and fails 2.2.
    return need.major < m->fw_major || (need.major == m->fw_major && need.minor <= m->fw_minor);
}

// Inclusive serial ranges; class_any covers only classes a to d.
bool mc_zstage_class_a(unsigned n) { return in_range(n, 50000, 52999) || in_range(n, 501000, 529999); }
bool mc_zstage_class_b(unsigned n) { return in_range(n, 59000, 59999) || in_range(n, 591000, 599999); }
bool mc_zstage_class_c(unsigned n) { return in_range(n, 73000, 73999) || in_range(n, 731000, 739999); }
bool mc_zstage_class_d(unsigned n) { return in_range(n, 71000, 71999); }
bool mc_zstage_class_any(unsigned n)
{
    return mc_zstage_class_a(n) || mc_zstage_class_b(n) || mc_zstage_class_c(n) || mc_zstage_class_d(n);
}
bool mc_zstage_class_e(unsigned n) { return in_range(n, 65000, 65999) || in_range(n, 651000, 659999); }
bool mc_zstage_class_f(unsigned n) { return in_range(n, 680000, 689999); }
