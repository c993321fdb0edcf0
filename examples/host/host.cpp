// A host application on simulated instruments, built against the installed
// package only. First a Pardo instrument: switched on, a move of the X axis
// on a scripted motion controller, a reading of the Z encoder through the
// position-instrument dispatcher, and everything switched off again. Then
// twice in the same process a TH41 CAN instrument with a VDX motion
// controller, a TDX77 interferometer on the CAN bus and a camera, as a
// measuring application drives it: the calibration file read by the
// acquisition start, switch-on, the motion set-up, homing, a move with its
// wait, a long move stopped on its way, the position instrument started and
// read, a frame grabbed and copied, and the way back. Then three serial
// boards: a Tolvar count read on a KLV board, a WGA instrument switched on
// and off with nothing written by this program, and a YQKL board whose link
// the program gives back. Last a USDED2 encoder display, set through the
// encoder library stand-in's client and read through the dispatcher. The
// vendor libraries are the simulators' stand-ins, which the build put
// beside this program. Prints each step; exits 1 on any failure.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "acquisition/fg_front.h"
#include "base/errors.h"
#include "base/hooks.h"
#include "base/serial.h"
#include "config/cal_file.h"
#include "config/sysinfo.h"
#include "data/frame_block.h"
#include "instrument/board_link.h"
#include "instrument/dev_cntrl.h"
#include "instrument/inst_facade.h"
#include "motion/mc_homing.h"
#include "motion/mc_info.h"
#include "motion/mc_moves.h"
#include "motion/mc_ops.h"
#include "motion/mc_setup.h"
#include "platform/process.h"
#include "position/pi_dmi_ctrl.h"
#include "position/pi_tdx77.h"
#include "position/pi_usded2.h"
#include "sim/can_bus_client.h"
#include "sim/can_instrument.h"
#include "sim/can_position_nodes.h"
#include "sim/instrument_sim.h"
#include "sim/motion_script.h"
#include "sim/sei_client.h"
#include "sim/vd_acq_stand_in.h"
#include "sim/vdx_client.h"

namespace {

// The frames grabbed so far, which number the camera's frames.
unsigned frames_grabbed = 0;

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

bool run_pardo(sysinfo_t* si, const work_dir& dir)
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
    sim_mc_uninstall();
    ok = step("switch off (inst_off)", inst_off(si)) && ok;
    std::printf("  instrument on: %d\n", si->instrOn);
    dev_close_cntrl();
    return ok;
}

bool check(const char* what, bool holds)
{
    if (!holds)
        std::printf("%s: not so\n", what);
    return holds;
}

// The simulators of the CAN system: the camera of the acquisition library,
// the VDX controller of the motion wrapper library, the CAN bus with the
// TH41 instrument and the TDX77 interferometer's node. Each client loads its
// stand-in; failure() says why one could not.
struct can_rig {
    sim_vd_acq_client camera;
    sim_vdx_client controller;
    sim_can_bus bus;
    sim_can_instrument instrument{bus, SYS_TYPE_TH41};
    sim_tdx77_node interferometer{bus};

    bool ready()
    {
        for (const std::string* failure : {&camera.failure(), &controller.failure(), &bus.failure()})
            if (!failure->empty()) {
                std::printf("a simulator is missing: %s\n", failure->c_str());
                return false;
            }
        // One camera of one 640 x 480 mode at 30 Hz, 16 bits a pixel, whose
        // pixels count up along the rows, from the frame's number.
        bool ok = camera.add_device(0, {1}) && camera.set("frame.pattern", "ramp");
        for (const auto& [key, value] : {std::pair<const char*, const char*>{"DATA RATE", "30"},
                                         {"MAX USER WIDTH", "640"},
                                         {"MAX USER HEIGHT", "480"},
                                         {"DATA RESOLUTION", "16"}})
            ok = ok && camera.set(std::string("device.0.input.0.mode.0.param.") + key, value);
        // A controller with an X and a Z axis.
        ok = ok && controller.set_xz_stage();
        if (!ok)
            std::printf("the simulators refused their set-up\n");
        return ok;
    }
};

// The calibration file of the instrument, as its owner writes it, with
// the motion controller and the position instrument (TDX77 channel 1,
// channels 1 and 2 preset and checked).
std::string can_calibration(const can_rig& rig, const std::string& stage)
{
    const std::string cal = rig.instrument.calibration("TH41");
    if (cal.empty())
        return cal;
    return cal + "MotionCtrl \"" + stage + "\" \"VERIDANEX\"\nPosInstr TDX77 13\n";
}

// A frame of the camera's ramp, copied into a block of 16 x 8 pixels.
bool grab_frame(sysinfo_t* si)
{
    fblk_t block;
    fblk_init(&block);
    const wn_window_t window{0, 0, 16, 8};
    bool ok = step("make a frame block (fblk_alloc)", fblk_alloc(&block, &window, 1, 2, 16)) &&
              step("grab a frame (fg_grab_frames)", fg_grab_frames(si, 1, 0));
    if (ok)
        ++frames_grabbed;
    ok = ok && step("copy the frame (fg_copy_fb)", fg_copy_fb(si, &block));
    if (ok) {
        // The window is read as the camera's area of interest, whose ramp
        // counts along its rows from the frame's number.
        const auto* pixels = static_cast<const std::uint16_t*>(block.matrix);
        ok = pixels[0] >= 1 && pixels[0] <= frames_grabbed;
        if (!ok)
            std::printf("  the first pixel is %u, not the number of a frame grabbed (1 to %u)\n", pixels[0],
                        frames_grabbed);
        for (int y = 0; y < window.height && ok; ++y)
            for (int x = 0; x < window.width && ok; ++x) {
                const auto sent = static_cast<std::uint16_t>(pixels[0] + y * window.width + x);
                const std::uint16_t copied = pixels[y * window.width + x];
                if (copied != sent) {
                    std::printf("  pixel (%d, %d) is %u, the camera sent %u\n", x, y, copied, sent);
                    ok = false;
                }
            }
        if (ok)
            std::printf("  the %d x %d pixels are the camera's of frame %u\n", window.width, window.height,
                        pixels[0]);
    }
    fblk_free(&block);
    return ok;
}

// One round on the CAN system; everything that was opened is closed again,
// whatever failed.
bool run_can(sysinfo_t* si, const work_dir& dir, can_rig& rig)
{
    const std::string stage = (dir.path / "stage.cfg").string();
    // The VDX controller holds its axes' set-up itself.
    std::ofstream(stage) << "; the controller's own\n";
    const std::string text = can_calibration(rig, stage);
    if (text.empty()) {
        std::printf("the simulated instrument gives no calibration file\n");
        return false;
    }
    const std::string cal = (dir.path / "th41.cal").string();
    std::ofstream(cal) << text;

    bool ok =
        step("start the acquisition and read the calibration file (fg_init)", fg_init(0, cal.c_str(), 0));
    ok = ok && step("start the device multiplexer", dev_init_cntrl(0));
    const bool on = ok && step("switch on (inst_on)", inst_on(si, 0));
    ok = on && step("set up the motion controller (mc_setup)", mc_setup(si, false));
    mc_info_t* m = si->motionCtrlInfo;
    if (ok) {
        ok = step("home X (mc_home_stage_axes)", mc_home_stage_axes(m)) &&
             check("X is homed", m->axis[m->x_axis].home == 1) &&
             step("move X to 0.5 and wait (mc_move_axis_abs)", mc_move_axis_abs(m, m->x_axis, 0, 0.5, true));
    }
    if (ok) {
        // A move that would take a million status reads, stopped on its
        // way through the driver table: the wait after the stop ends at
        // once.
        ok = check("the controller takes a long move", rig.controller.set_move_polls(0, 1000000)) &&
             step("move X to 2 (mc_move_axis_abs)", mc_move_axis_abs(m, m->x_axis, 0, 2.0, false)) &&
             step("stop X (mc_ops.mc_stop)", mc_ops.mc_stop(m, m->x_axis)) &&
             step("wait for X to stop (mc_wait_for_stop)", mc_wait_for_stop(m, m->x_axis)) &&
             check("the controller takes short moves again", rig.controller.set_move_polls(0, 2));
    }
    if (ok) {
        // The interferometer starts from 0; then the stage has moved by
        // 512000 counts of a 256th of the wavelength in air, which the
        // first laser wavelength counts negative.
        double mm = -1;
        ok = step("start the position instrument (pi_dmiCtrl_initDmi)", pi_dmiCtrl_initDmi(si, 0)) &&
             step("read the position (pi_dmiCtrl_readPos)", pi_dmiCtrl_readPos(si, millimetres, &mm)) &&
             check("the start position is 0", mm == 0.0);
        if (ok) {
            rig.interferometer.set_position(1, 512000);
            const double moved = -512000 * 6.32991528e-07 / (1.0002714 * 256) * 1000;
            ok = step("read the position (pi_dmiCtrl_readPos)", pi_dmiCtrl_readPos(si, millimetres, &mm));
            if (ok)
                std::printf("  position: %.6f mm\n", mm);
            ok = ok && check("the position is the interferometer's", std::fabs(mm - moved) < 1e-6);
        }
    }
    ok = ok && grab_frame(si);

    // The way back. The dispatcher leaves its instrument open: its driver
    // closes it.
    if (si->posInstrHandle != -1)
        ok = step("close the position instrument (pi_tdx77_close)", pi_tdx77_close(si)) && ok;
    if (m != nullptr) {
        ok = step("close the motion controller (mc_close_controller)", mc_close_controller(si, m)) && ok;
        mc_info_release(m);
        gl_FreeHook(m);
        si->motionCtrlInfo = nullptr;
    }
    if (on)
        ok = step("switch off (inst_off)", inst_off(si)) && ok;
    fg_close(si);
    std::printf("acquisition closed (fg_close)\n");
    dev_close_cntrl();
    ok = check("the position instrument is closed", si->posInstrHandle == -1) && ok;
    sb_free_sysinfo(si);
    return ok;
}

// A USDED2 encoder display at bus address 3 of the encoder library's
// stand-in, set through its client and read through the position-instrument
// dispatcher: a reading is the float that the display shows, widened to a
// double and taken as millimetres, less what it showed at the start. The
// display's driver closes the bus again.
bool run_usded2(sysinfo_t* si)
{
    std::printf("== a USDED2 encoder display\n");
    sim_sei_client display;
    if (!display.failure().empty()) {
        std::printf("a simulator is missing: %s\n", display.failure().c_str());
        return false;
    }
    const float at_start = 1.1f;
    const float later = 3.3f;
    si->posInstrType = POSINSTR_USDED2;
    bool ok = step("name the display at address 3", sb_set_text(&si->posInstrDevice, "ED2-3")) &&
              check("the display shows its start position", display.set_position(3, at_start)) &&
              step("start the position instrument (pi_dmiCtrl_initDmi)", pi_dmiCtrl_initDmi(si, 0));
    double mm = -1;
    ok = ok && check("the display shows a new position", display.set_position(3, later)) &&
         step("read the position (pi_dmiCtrl_readPos)", pi_dmiCtrl_readPos(si, millimetres, &mm));
    if (ok) {
        std::printf("  position: %.7f mm\n", mm);
        ok = check("the position is the display's less its start",
                   mm == static_cast<double>(later) - static_cast<double>(at_start));
    }
    // The calls so far go; the display keeps its position and its bus.
    display.clear_log();
    pi_usded2_close(si);
    if (ok) {
        const std::vector<std::string> calls = display.log();
        ok =
            check("the bus is closed (pi_usded2_close)", calls == std::vector<std::string>{"CloseSEI() = 0"});
        if (ok)
            std::printf("bus closed (pi_usded2_close)\n");
    }
    sb_free_sysinfo(si);
    return ok;
}

// Three boards on the simulated serial board, as a host of its own drives
// them with nothing but what the simulators supply: a KLV board whose Tolvar
// counter is set through the simulated instrument and read through the
// position-instrument dispatcher; a WGA instrument switched on from the
// materials file and the scanner's ramp that its simulator's configure()
// writes, and off again; a YQKL board, whose switch-off leaves its link
// open: the host gives the link back, and its port opens again.
bool run_serial_boards(sysinfo_t* si, const work_dir& dir)
{
    // The record as the instrument's calibration file gives it, switched on.
    // This host runs no camera: the record counts the acquisition as started,
    // which the ramp table asks for at switch-on.
    auto switch_on = [&](const sim_instrument& instrument) {
        const bool configured = step("configure the record (sim_instrument::configure)",
                                     instrument.configure(si, dir.path.string()));
        si->acqInfo.acqInitDone = 1;
        return configured && step("switch on (inst_on)", inst_on(si, 0));
    };
    if (!step("start the device multiplexer", dev_init_cntrl(0)))
        return false;

    bool ok = true;
    {
        std::printf("-- KLV with a Tolvar counter\n");
        sim_instrument klv(sim_family::klv);
        ok = switch_on(klv);
        // The first reading starts the counter; then it has counted 508000
        // counts of a 254th of the wavelength in air, which the first laser
        // wavelength counts negative.
        si->posInstrType = POSINSTR_TOLVAR;
        ok = ok && read_position(si, 0.0);
        if (ok) {
            klv.tolvar()->set({508000});
            ok = read_position(si, -508000 * 6.32991528e-07 / (1.0002714 * 254) * 1000);
        }
        ok = step("switch off (inst_off)", inst_off(si)) && ok;
        ok = check("the switch-off gave the link back", si->instrLink == SIO_CLOSED) && ok;
        sb_free_sysinfo(si);
    }

    if (ok) {
        std::printf("-- WGA, switched on as it comes\n");
        sim_instrument wga(sim_family::wga);
        ok = switch_on(wga);
        ok = step("switch off (inst_off)", inst_off(si)) && ok;
        sb_free_sysinfo(si);
    }

    if (ok) {
        std::printf("-- YQKL, its link given back\n");
        sim_instrument yq(sim_family::yq);
        ok = switch_on(yq);
        const std::string port = si->instrComm != nullptr ? si->instrComm : "";
        ok = step("switch off (inst_off)", inst_off(si)) && ok;
        sio_handle_t again = SIO_CLOSED;
        ok = ok && check("the switch-off leaves the link open, holding its port",
                         si->instrLink != SIO_CLOSED && sio_open(port.c_str(), &again) != 0);
        if (ok)
            std::printf("  the link is open after the switch-off; its port opens for no one else\n");
        if (si->instrLink != SIO_CLOSED)
            ok = step("give the link back (ur_closeKX)", ur_closeKX(&si->instrLink)) && ok;
        ok = ok && step("open the port again (sio_open)", sio_open(port.c_str(), &again));
        // Also a port that opened when it should not have.
        if (again != SIO_CLOSED)
            ok = step("close it (sio_close)", sio_close(&again)) && ok;
        sb_free_sysinfo(si);
    }
    dev_close_cntrl();
    return ok;
}

} // namespace

int main()
{
    gl_PrintHook = u_print_stdout;
    work_dir dir;
    // The acquisition library's set-up file is read from the folder that
    // SystemRoot names: this process's own points at the working folder, so
    // that nothing is written into the host's system folder (and a POSIX
    // host, which names none, has one).
    if (dir.path.empty() || !pf_set_env("HV_CONFIG_DIR", dir.path.string().c_str()) ||
        !pf_set_env("HV_RAMPS_DIR", (dir.path / "ramps").string().c_str()) ||
        !pf_set_env("SystemRoot", dir.path.string().c_str())) {
        std::printf("cannot make the working folder\n");
        return 1;
    }
    sysinfo_t* si = &sysinfo[0];
    std::printf("== a Pardo instrument\n");
    bool ok = run_pardo(si, dir);
    sb_free_sysinfo(si);
    can_rig rig;
    ok = ok && rig.ready();
    for (int round = 1; round <= 2 && ok; ++round) {
        std::printf("== a TH41 CAN instrument, round %d\n", round);
        ok = run_can(si, dir, rig);
    }
    if (ok) {
        std::printf("== serial instrument boards\n");
        ok = run_serial_boards(si, dir);
    }
    ok = ok && run_usded2(si);
    std::printf(ok ? "host: all steps passed\n" : "host: a step failed\n");
    return ok ? 0 : 1;
}
