#include "instrument/instr_seams.h"

#include "platform/state_reset.h"

instr_seams_t gl_InstrSeams{};

namespace {

[[maybe_unused]] const bool seams_registered =
    pf_state_register("instrument seams", instr_seams_reset, PF_STATE_SETTINGS);

} // namespace

void instr_seams_reset() { gl_InstrSeams = instr_seams_t{}; }

err_code_t instr_dev_add_device(int type, std::intptr_t handle, void* context)
{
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
