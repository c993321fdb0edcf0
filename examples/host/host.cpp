// A host application on a simulated instrument: a Pardo instrument switched
// on, a move of the X axis on a scripted motion controller, a reading of the
// Z encoder through the position-instrument dispatcher, and everything
// switched off and closed again. Prints each step; exits 1 on any failure.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "base/errors.h"
#include "base/hooks.h"
#include "config/cal_file.h"
#include "config/sysinfo.h"
#include "instrument/dev_cntrl.h"
#include "instrument/inst_facade.h"
#include "instrument/ramp/ramp_table.h"
#include "motion/mc_info.h"
#include "motion/mc_moves.h"
#include "motion/mc_setup.h"
#include "platform/process.h"
#include "position/pi_dmi_ctrl.h"
#include "sim/instrument_sim.h"
#include "sim/motion_script.h"

namespace {

constexpr int millimetres = 19;

// A Pardo system of the simulated instrument's serial number and date.
const char pardo_calibration[] =
    "Pardo 26 13 4711\nVersion CameraLink 0 Pardo\nLLC Range 0 255\nInvertData 3\n"
    "Camera Type TM6710\nLight HeNe 0.6328\n";

// X homed at start, 4000 counts per inch; the Z encoder on the axis labelled
// A, 2000 counts per inch. Lines before the first AXIS are the file's
// preamble, so the configuration's name and version follow it.
const char stage_config[] = "AXIS 0\nNAME X\nGOT_AXIS 1\nHOME_TYPE 5\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
                            "STEPS_PER_REV 400\nCONFIG stage 1 0\n"
                            "AXIS 3\nNAME A\nGOT_AXIS 1\nPITCH_GEARRATIO 10 REVS_PER_IN\nSTEPS_PER_REV 200\n";

bool step(const char* what, err_code_t err)
{
    if (err != 0) {
        std::printf("%s failed: %s\n", what, err_name(err));
        return false;
    }
    std::printf("%s: done\n", what);
    return true;
}

// The working folder, new and the program's own: configuration, ramps, the
// calibration and motion configuration files. Empty when none could be made.
struct work_dir {
    std::filesystem::path path;
    work_dir()
    {
        std::error_code ec;
        const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
        std::random_device random;
        for (int tries = 0; !ec && tries < 100 && path.empty(); ++tries) {
            std::filesystem::path candidate = temp / ("pellomar-host-" + std::to_string(random()));
            if (std::filesystem::create_directory(candidate, ec))
                path = candidate;
        }
        if (!path.empty() && !std::filesystem::create_directory(path / "ramps", ec)) {
            std::filesystem::remove_all(path, ec);
            path.clear();
        }
    }
    ~work_dir()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

// The moves of the log, as the controller received them; false when none
// went to the axis.
bool print_moves(std::uint16_t axis)
{
    bool moved = false;
    for (const sim_mc_call_t& call : sim_mc_calls())
        if (std::string(sim_mc_slot_name(call.slot)) == "mc_move") {
            std::printf("  controller: move axis %u to %g in\n", call.axis, call.value);
            moved = moved || call.axis == axis;
        }
    return moved;
}

// A reading, which must be the position expected (in mm).
bool read_position(sysinfo_t* si, double expected)
{
    double pos = 0;
    if (!step("read the position (pi_dmiCtrl_readPos)", pi_dmiCtrl_readPos(si, millimetres, &pos)))
        return false;
    std::printf("  position: %.3f mm\n", pos);
    if (std::fabs(pos - expected) > 1e-9) {
        std::printf("  expected %.3f mm\n", expected);
        return false;
    }
    return true;
}

bool run(sysinfo_t* si, const work_dir& dir)
{
    // The simulated instrument, and the calibration file that describes it.
    sim_instrument instrument(sim_family::pardo);
    const std::string cal = (dir.path / "pardo.cal").string();
    std::ofstream(cal) << pardo_calibration;
    if (!step("read the calibration file (sb_readCal)", sb_readCal(0, cal.c_str())))
        return false;
    // This host runs no camera: the record counts the acquisition as
    // started, which the ramp table asks for at switch-on.
    si->acqInfo.acqInitDone = 1;
    if (!step("start the device multiplexer", dev_init_cntrl(0)))
        return false;

    bool ok = step("switch on (inst_on)", inst_on(si, 0));
    if (ok) {
        std::printf("  instrument on: %d\n", si->instrOn);
        // The controller answers from its script; mc_setup picks it for the device.
        sim_mc_install();
        sim_mc_set_config("stage", 1, 0);
        const std::string cfg = (dir.path / "stage.cfg").string();
        std::ofstream(cfg) << stage_config;
        err_code_t err = sb_set_text(&si->motionCtrlFile, cfg.c_str());
        if (err == 0)
            err = sb_set_text(&si->motionCtrlKind, "COM4");
        if (err == 0)
            err = mc_setup(si, false);
        ok = step("set up the motion controller (mc_setup)", err);
    }
    mc_info_t* m = si->motionCtrlInfo;
    if (ok) {
        ok = step("move X to 0.5 in (mc_move_axis_abs)", mc_move_axis_abs(m, m->x_axis, 0, 0.5, true)) &&
             print_moves(m->x_axis);
    }
    // The Z encoder: the first reading starts it; then it has counted
    // 1.25 in of travel.
    si->posInstrType = POSINSTR_ZENCODER;
    if (ok)
        ok = read_position(si, 0.0);
    if (ok) {
        sim_mc_set_counts(m->A_axis, 2500);
        ok = read_position(si, 31.75);
    }

    // Everything that was reached is closed, whatever failed.
    if (m != nullptr) {
        ok = step("close the motion controller (mc_close_controller)", mc_close_controller(si, m)) && ok;
        mc_info_release(m);
        gl_FreeHook(m);
        si->motionCtrlInfo = nullptr;
    }
    ok = step("switch off (inst_off)", inst_off(si)) && ok;
    std::printf("  instrument on: %d\n", si->instrOn);
    dev_close_cntrl();
    return ok;
}

} // namespace

int main()
{
    gl_PrintHook = u_print_stdout;
    work_dir dir;
    if (dir.path.empty() || !pf_set_env("HV_CONFIG_DIR", dir.path.string().c_str()) ||
        !pf_set_env("HV_RAMPS_DIR", (dir.path / "ramps").string().c_str())) {
        std::printf("cannot make the working folder\n");
        return 1;
    }
    sysinfo_t* si = &sysinfo[0];
    const bool ok = run(si, dir);
    rr_free_ramp_info(si);
    sys_free_pifoc_info(si);
    sb_init_sysinfo(si);
    std::printf(ok ? "host: all steps passed\n" : "host: a step failed\n");
    return ok ? 0 : 1;
}
