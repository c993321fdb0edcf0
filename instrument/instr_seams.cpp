/*
 * Holds the one seam table through which the board code reaches the multiplexer, the PIFOC log and
 * the frame grabber, and registers its reset so that settings resets set every pointer back to
 * null. Registration, logging and camera selection answer 0 when their pointer is null; the
 * frame-grabber calls go through through_fg, which prints the operation's name and answers
 * ERR_ACQ_DEVICE_CLOSE instead.
 */
#include "instrument/instr_seams.h"

#include "base/hooks.h"
#include "platform/state_reset.h"

instr_seams_t gl_InstrSeams{};

namespace {

// Registered at static initialisation, so every settings reset clears the table and each owning
// module must fill its pointers again.
[[maybe_unused]] const bool seams_registered =
    pf_state_register("instrument seams", instr_seams_reset, PF_STATE_SETTINGS);

// A missing frame grabber is a set-up fault that the caller must see, not a
// call that counts as done.
template <class F, class... A> err_code_t through_fg(F* fn, const char* name, A... args)
{
    // Arguments are passed on by value in the order given.
    if (fn != nullptr)
        return fn(args...);
    u_print_time_msg("%s: no frame grabber\n", name);
    return ERR_ACQ_DEVICE_CLOSE;
}

} // namespace

void instr_seams_reset() { gl_InstrSeams = instr_seams_t{}; }

err_code_t instr_dev_add_device(int type, std::intptr_t handle, void* context)
{
    // A null pointer counts as done, so a device registration without the multiplexer answers 0.
    return gl_InstrSeams.dev_add_device != nullptr ? gl_InstrSeams.dev_add_device(type, handle, context) : 0;
}

err_code_t instr_dev_remove_device(std::intptr_t handle)
{
    return gl_InstrSeams.dev_remove_device != nullptr ? gl_InstrSeams.dev_remove_device(handle) : 0;
}

err_code_t instr_log_pifoc_diagnostic(sysinfo_t* si, const char* text)
{
    return gl_InstrSeams.yq_log_pifoc_diagnostic != nullptr ? gl_InstrSeams.yq_log_pifoc_diagnostic(si, text)
                                                            : 0;
}

err_code_t instr_fg_select_camera(sysinfo_t* si, int which)
{
    return gl_InstrSeams.fg_select_camera != nullptr ? gl_InstrSeams.fg_select_camera(si, which) : 0;
}

err_code_t instr_fg_grab_frames(sysinfo_t* si, int count, int value)
{
    return through_fg(gl_InstrSeams.fg_grab_frames, "fg_grab_frames", si, count, value);
}

err_code_t instr_fg_copy_fb(sysinfo_t* si, fblk_t* block)
{
    return through_fg(gl_InstrSeams.fg_copy_fb, "fg_copy_fb", si, block);
}

err_code_t instr_fg_copy_frame(sysinfo_t* si, fblk_t* block, int number, int seconds)
{
    return through_fg(gl_InstrSeams.fg_copy_frame, "fg_copy_frame", si, block, number, seconds);
}

err_code_t instr_pl_set_shutter_llc(sysinfo_t* si, int level)
{
    return through_fg(gl_InstrSeams.pl_set_shutter_llc, "pl_set_shutter_llc", si, level);
}

err_code_t instr_pl_get_shutter_llc(sysinfo_t* si, int* level)
{
    return through_fg(gl_InstrSeams.pl_get_shutter_llc, "pl_get_shutter_llc", si, level);
}
