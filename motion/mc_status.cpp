/*
 * Turns the axis status and error words read from the controller into text, either one string per
 * status or a one-line-per-axis table written to a stream. The print-hook dump lists every field
 * of each axis record. mc_show_status reads every axis's status and then its error through mc_ops
 * before it prints anything, so a failed read writes nothing to the stream.
 */
#include "motion/mc_status.h"

#include "base/hooks.h"
#include "motion/mc_ops.h"

namespace {

// Status 5 (invalid move) is told apart by the axis error; any error not listed falls to the
// default text.
const char* invalid_move_text(int error)
{
    switch (error) {
    case 12:
        return "Invalid axis move: axis busy";
    case 17:
        return "Invalid axis move: no home";
    case 22:
        return "Invalid axis move: joystick enabled";
    case 23:
        return "Invalid axis move: move too large";
    default:
        return "Invalid axis move: no error ?";
    }
}

// Sixteen characters each, for the columns of mc_show_status.
const char* const short_status_texts[8] = {"Unknown         ", "Moving          ", "Not Moving      ",
                                           "Not Moving Error", "Unavailable     ", "Invalid Move    ",
                                           "Joystick Cntrl  ", "Kill Switch     "};

// Prints flag fields as yes or no in mc_dump_axes.
const char* yes_no(bool v) { return v ? "yes" : "no"; }

} // namespace

const char* mc_status_str(std::uint16_t status, int error)
{
    // Status 0 and any unlisted value fall to the default text, though the short table of
    // mc_show_status shows status 0 as Unknown.
    switch (status) {
    case 1:
        return "Axis is moving";
    case 2:
        return "Axis is not moving";
    case 3:
        return "Axis not moving error";
    case 4:
        return "Axis unavailable";
    case 5:
        return invalid_move_text(error);
    case 6:
        return "Axis under joystick control";
    case 7:
        return "Kill switch";
    case 255:
        return "unknown status value";
    default:
        return "bad status value";
    }
}

err_code_t mc_show_status(mc_info_t* rec, std::FILE* out)
{
    std::uint16_t status[MC_N_AXES] = {};
    std::uint16_t error[MC_N_AXES] = {};
    // A null record or stream is reported as ERR_INVALID_PARAM through the same failure message,
    // without asking the controller.
    err_code_t err =
        rec == nullptr || out == nullptr ? ERR_INVALID_PARAM : mc_ops.mc_get_status(rec, MC_ALL_AXES, status);
    // The error words are read only when the status read succeeded.
    if (err == 0)
        err = mc_ops.mc_get_error(rec, MC_ALL_AXES, error);
    if (err != 0) {
        gl_PrintHook("mc_show_status failed: %s\n", err_name(err));
        return err;
    }
    for (int i = 0; i < MC_N_AXES; ++i) {
        if (rec->axis[i].active == 0)
            continue;
        u_fprintf_flush(out, "Axis %c  %2d", rec->axis[i].label, status[i]);
        // Any status above 7, 255 among them, shows the Unknown column text from index 0.
        u_fprintf_flush(out, " %s", short_status_texts[status[i] <= 7 ? status[i] : 0]);
        if (error[i] == 0)
            u_fprintf_flush(out, "\n");
        else
            u_fprintf_flush(out, "err=%d\n", error[i]);
    }
    return 0;
}

void mc_dump_axes(mc_info_t* rec)
{
    if (rec == nullptr)
        return;
    for (int i = 0; i < MC_N_AXES; ++i) {
        const mc_axis_t& a = rec->axis[i];
        gl_PrintHook("axis %d\n", i);
        // An inactive axis prints only its header line and the note.
        if (a.active == 0) {
            gl_PrintHook(" not active\n");
            continue;
        }
        gl_PrintHook("     label: %c\n", a.label);
        gl_PrintHook("     steps: %d\n", a.steps);
        gl_PrintHook("microsteps: %d\n", a.microsteps);
        gl_PrintHook("     pitch: %f\n", static_cast<double>(a.pitch));
        gl_PrintHook("  limit sw: %s\n", yes_no(a.limit_sw != 0));
        gl_PrintHook(" home type: %d\n", a.home_type);
        gl_PrintHook("       min: %f\n", static_cast<double>(a.min));
        gl_PrintHook("       max: %f\n", static_cast<double>(a.max));
        gl_PrintHook("      zero: %f\n", static_cast<double>(a.zero));
        gl_PrintHook(" user zero: %f\n", static_cast<double>(a.user_zero));
        // Only mode 1 prints as abs; any other value prints as rel.
        gl_PrintHook("      mode: %s\n", a.mode == 1 ? "abs" : "rel");
        gl_PrintHook("      home: %s\n", yes_no(a.home != 0));
        gl_PrintHook("     moved: %s\n", yes_no(a.moved != 0));
        gl_PrintHook("   pos rep: %f\n", static_cast<double>(a.pos_rep));
        gl_PrintHook("    joy on: %s\n", yes_no(a.joy_on != 0));
    }
}
