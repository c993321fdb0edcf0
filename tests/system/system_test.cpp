// The whole system as a host application drives it, on the simulators: per
// instrument family a calibration file naming the simulators, the
// acquisition start that reads it, switch-on, the motion set-up, homing, a
// move, a position read, a frame grab and copy, and the way back: switch-off,
// the motion close, the acquisition close. Twice; then once more with a fault
// injected in the middle, which must leave everything closed, and a clean
// start after it.
//
// What reached each device is checked from the simulators' own logs, step by
// step: each device hears only in the steps that concern it, in order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/fg_front.h"
#include "base/hooks.h"
#include "base/serial.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board_link.h"
#include "instrument/dev_cntrl.h"
#include "instrument/inst_facade.h"
#include "motion/mc_moves.h"
#include "motion/mc_ops.h"
#include "motion/mc_setup.h"
#include "motion/mc_units.h"
#include "platform/serial.h"
#include "platform/threads.h"
#include "position/pi_dmi_ctrl.h"
#include "position/pi_heid.h"
#include "position/pi_tdx.h"
#include "position/pi_tdx77.h"
#include "position/pi_vdx_tdx77.h"
#include "sim/can_instrument.h"
#include "sim/can_position_nodes.h"
#include "sim/heid_sim.h"
#include "sim/instrument_sim.h"
#include "sim/pmac_client.h"
#include "sim/sarno_sim.h"
#include "sim/serial_line.h"
#include "sim/tdx_sim.h"
#include "sim/vdx_client.h"
#include "tests/instrument/family_cal.h"
#include "tests/instrument/host_fixture.h"
#include "tests/support/records.h"
#include "tests/support/support.h"

namespace {

using Log = std::vector<std::string>;

enum class controller { pmac, vdx, sarno };
enum class fault { none, silent_board, silent_controller, missing_node, entry_gone };

// The steps of a round, in the order the host takes them.
enum step {
    read_cal,
    switch_on,
    motion_setup,
    home_and_move,
    position,
    frame,
    switch_off,
    motion_close,
    acq_close,
    n_steps
};
const char* const step_names[n_steps] = {"read",  "on",  "motion",   "home+move", "position",
                                         "frame", "off", "mc close", "acq close"};

struct Row {
    const char* name;
    // A serial or Pardo family, or a CAN system type (then the family is
    // not used).
    sim_family family;
    int can_type;
    controller ctrl;
    std::int32_t pos_type;
    fault injected;
    // The step that the fault makes fail, and how.
    step fails_at;
    err_code_t fails_with;
    // False where the system type homes Z by its own sequence later.
    bool z_homed_at_setup = true;
};

// The configuration of a PMAC or Sarno stage: X and a Z that is homed at
// set-up.
const char* const stage_config = "AXIS 0\nNAME X\nGOT_AXIS 1\nMOTOR_NUM 1\nPITCH_GEARRATIO 10 REVS_PER_IN\n"
                                 "STEPS_PER_REV 400\nCONFIG e2e 2 1\n"
                                 "AXIS 2\nNAME Z\nGOT_AXIS 1\nMOTOR_NUM 3\nHOME_TYPE 5\n"
                                 "PITCH_GEARRATIO 20 REVS_PER_IN\nSTEPS_PER_REV 400\n";

// Log lines that a device may see at any time: the multiplexer's polls.
bool background(const std::string& line)
{
    return line.rfind("HasEvent_QTX(", 0) == 0 || line.rfind("GetEvent_QTX(", 0) == 0;
}

// The entry names of log lines "Entry(args) = result", polls left out.
Log entries(const Log& lines)
{
    Log out;
    for (const std::string& line : lines)
        if (!background(line))
            out.push_back(line);
    return out;
}

// Whether lines beginning with each of `want` appear in `have` in this
// order (other lines between).
bool in_order(const Log& have, const Log& want)
{
    auto at = have.begin();
    for (const std::string& w : want) {
        at = std::find_if(at, have.end(), [&w](const std::string& line) { return line.rfind(w, 0) == 0; });
        if (at == have.end())
            return false;
        ++at;
    }
    return true;
}

std::string joined(const Log& log)
{
    std::string out;
    for (const std::string& s : log)
        out += s + "\n";
    return out;
}

std::string hex_index(std::uint16_t index)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", index);
    return text;
}

// The command of a board frame [LEN][code]..., by its name.
std::string command_name(const sim_instrument_board& board, const std::string& frame)
{
    const int code = frame.size() > 1 ? static_cast<unsigned char>(frame[1]) : -1;
    for (int cmd = KX_CMD_INVALID + 1; cmd < KX_N_CMDS; ++cmd)
        if (board.code(cmd) == code)
            return kx_cmd_base_name(static_cast<kx_cmd_t>(cmd));
    return "code " + std::to_string(code);
}

// What each serial board family hears last at switch-off, in its own
// commands: the light level, the scanner supply, the shutter.
Log last_words(sim_family family)
{
    switch (family) {
    case sim_family::yq:
        return {"LLC_SET", "PZT_POWER"};
    case sim_family::klv:
        return {"LLC_MODE_SET", "PZT_POWER"};
    case sim_family::rhw:
        return {"LLC_MODE_SET"};
    case sim_family::kez:
        return {"SHUTTER_STATE"};
    case sim_family::wga:
        return {"LLC_SET"};
    case sim_family::pardo:
        break;
    }
    return {};
}

class SystemRun : public pm_test::HostFixture, public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override
    {
        HostFixture::SetUp();
        ASSERT_EQ(pmac.failure(), "");
        ASSERT_EQ(vdx.failure(), "");
        ASSERT_TRUE(set_camera("DATA RESOLUTION", "16"));
        ASSERT_TRUE(vd.set("frame.pattern", "ramp"));
    }
    void TearDown() override
    {
        fg_close(si);
        dev_close_cntrl();
        sb_free_sysinfo(si);
        HostFixture::TearDown();
    }

    // The simulators of one row, made afresh for it.
    struct Rig {
        std::unique_ptr<sim_instrument> inst;
        std::unique_ptr<sim_can_bus> bus;
        std::unique_ptr<sim_can_instrument> can;
        std::unique_ptr<sim_tdx77_node> dmi;
        std::unique_ptr<sim_serial_line> readout_line;
        // The controller goes before its line.
        std::unique_ptr<sim_serial_line> sarno_line;
        std::unique_ptr<sim_sarno_controller> sarno;
        sim_tdx tdx;
        sim_heid heid;
    };

    // Where each device's log stood at the last look, by the logs'
    // numbering, which a log that drops its oldest entries keeps.
    struct Cursors {
        std::uint64_t acq = 0, stand_in = 0, bus = 0, transfers = 0;
        std::size_t sarno = 0, board = 0, pardo = 0, readout = 0;
    };

    // What each device has seen since the last look, by device.
    std::map<std::string, Log> heard_since(const Row& row, Rig& rig, Cursors& at)
    {
        std::map<std::string, Log> logs;
        logs["acq"] = entries(vd.log(at.acq, &at.acq));
        logs["controller"] = row.ctrl == controller::pmac  ? entries(pmac.log(at.stand_in, &at.stand_in))
                             : row.ctrl == controller::vdx ? entries(vdx.log(at.stand_in, &at.stand_in))
                                                           : rig.sarno->frames(at.sarno, &at.sarno);
        if (rig.inst != nullptr && rig.inst->board() != nullptr) {
            Log frames;
            for (const std::string& f : rig.inst->board()->frames(at.board, &at.board))
                frames.push_back(command_name(*rig.inst->board(), f));
            logs["board"] = frames;
        }
        if (rig.inst != nullptr && rig.inst->pardo() != nullptr) {
            Log accesses;
            for (const sim_pardo_access_t& a : rig.inst->pardo()->accesses(at.pardo, &at.pardo))
                accesses.push_back((a.write ? "w " : "r ") + std::to_string(a.port));
            logs["board"] = accesses;
        }
        if (rig.bus != nullptr) {
            logs["bus"] = entries(rig.bus->common().log(at.bus, &at.bus));
            Log to_dmi;
            for (const sim_can_bus::transfer& t : rig.bus->transfers(at.transfers, &at.transfers))
                if (t.record.node == sim_tdx77_node::node_id)
                    to_dmi.push_back(hex_index(t.record.index));
            if (row.pos_type == POSINSTR_TDX77)
                logs["readout"] = to_dmi;
        }
        if (row.pos_type == POSINSTR_TDX)
            logs["readout"] = rig.tdx.log(at.readout, &at.readout);
        if (row.pos_type == POSINSTR_HEID)
            logs["readout"] = rig.heid.log(at.readout, &at.readout);
        return logs;
    }

    // The calibration file of the row, naming the simulators.
    std::string calibration(const Row& row, Rig& rig)
    {
        std::string cal = rig.can != nullptr ? pm_test::can_family_cal(*rig.can, row.name)
                                             : pm_test::serial_family_cal(*rig.inst, dir);
        const bool vdx_row = row.ctrl == controller::vdx;
        const std::string stage = dir.write("stage.cfg", vdx_row ? "; the library's own\n" : stage_config);
        const std::string device = row.ctrl == controller::pmac ? "PMAC1"
                                   : vdx_row                    ? "VERIDANEX"
                                                                : rig.sarno_line->port_name();
        cal += "MotionCtrl \"" + stage + "\" \"" + device + "\"\n";
        switch (row.pos_type) {
        case POSINSTR_TDX:
            cal += pm_test::quoted("PosInstr TDX", rig.readout_line->port_name().c_str());
            break;
        case POSINSTR_HEID:
            cal += pm_test::quoted("PosInstr Heid", rig.readout_line->port_name().c_str());
            break;
        case POSINSTR_TDX77:
            cal += "PosInstr TDX77 13\n";
            break;
        case POSINSTR_VDXTDX77:
            cal += "PosInstr VDXTDX77 13\n";
            break;
        }
        return cal;
    }

    // A healthy instrument of the row in place of the one there was.
    void put_new_instrument(const Row& row, Rig& rig)
    {
        if (row.can_type == 0) {
            // The old one goes first: it takes its port-I/O model with it.
            rig.inst.reset();
            rig.inst = std::make_unique<sim_instrument>(row.family);
            return;
        }
        rig.dmi.reset();
        rig.can.reset();
        rig.bus->reset();
        rig.can = std::make_unique<sim_can_instrument>(*rig.bus, row.can_type);
        if (row.pos_type == POSINSTR_TDX77)
            rig.dmi = std::make_unique<sim_tdx77_node>(*rig.bus);
    }

    // The ports of the row's serial devices.
    std::vector<std::string> device_ports(Rig& rig)
    {
        std::vector<std::string> names;
        sysinfo_t probe{};
        sys_start_record(&probe);
        if (rig.inst != nullptr && rig.inst->board() != nullptr) {
            EXPECT_EQ(rig.inst->configure(&probe, dir.path().string()), 0);
        }
        if (rig.can != nullptr) {
            EXPECT_TRUE(rig.can->fill_record(&probe));
        }
        for (const char* port : {probe.instrComm, probe.wmComm, probe.tempSensorPort})
            if (port != nullptr)
                names.emplace_back(port);
        sb_free_sysinfo(&probe);
        for (const auto& line : {rig.readout_line.get(), rig.sarno_line.get()})
            if (line != nullptr)
                names.push_back(line->port_name());
        return names;
    }

    // The controller's scenario for a healthy round.
    void healthy_controller(controller ctrl, Rig& rig)
    {
        if (ctrl == controller::sarno) {
            // A controller just switched on: nothing homed.
            rig.sarno.reset();
            rig.sarno = std::make_unique<sim_sarno_controller>(*rig.sarno_line);
            rig.sarno->set_config("e2e", 2, 1);
            return;
        }
        if (ctrl == controller::pmac) {
            pmac.reset();
            // The configuration's name and version as the board holds them.
            const char name[17] = "e2e";
            for (int i = 0; i < 4; ++i) {
                long v = 0;
                for (int b = 3; b >= 0; --b)
                    v = v << 8 | static_cast<unsigned char>(name[4 * i + b]);
                ASSERT_TRUE(pmac.set_var(1, 'P', static_cast<std::uint16_t>(3 + i), std::to_string(v)));
            }
            ASSERT_TRUE(pmac.set_var(1, 'P', 7, "2"));
            ASSERT_TRUE(pmac.set_var(1, 'P', 8, "1"));
            ASSERT_TRUE(pmac.set_scenario("board.1.home_polls", "3"));
            return;
        }
        vdx.reset();
        ASSERT_TRUE(vdx.set_xz_stage());
        ASSERT_TRUE(vdx.set_scenario("axis.0.home_polls", "3"));
        ASSERT_TRUE(vdx.set_scenario("dmi.status", "1"));
    }

    // Breaks the one thing the row's fault names.
    void inject(const Row& row, Rig& rig)
    {
        switch (row.injected) {
        case fault::silent_board:
            rig.inst->silence_board();
            break;
        case fault::silent_controller:
            rig.sarno->silence(1 << 20);
            break;
        case fault::missing_node:
            rig.can->remove_node(rig.can->nodes().front());
            break;
        case fault::entry_gone:
            if (row.ctrl == controller::pmac)
                ASSERT_TRUE(pmac.hide_entry("PmacGetResponseA"));
            else
                ASSERT_TRUE(vdx.hide_entry("Move_QTX"));
            break;
        case fault::none:
            break;
        }
    }

    // The read-out shows the stage moved; what the dispatcher must then
    // answer, in millimetres. The first laser wavelength turns the sign.
    double move_readout(const Row& row, Rig& rig)
    {
        // The interferometers count a 256th of the wavelength in air.
        auto interferometer_mm = [](double counts) {
            return -counts * 6.32991528e-07 / (1.0002714 * 256) * 1000;
        };
        switch (row.pos_type) {
        case POSINSTR_TDX:
            rig.tdx.counts().set("1000");
            return interferometer_mm(1000);
        case POSINSTR_HEID:
            rig.heid.display().set("+0002.5000");
            return 2.5;
        case POSINSTR_TDX77:
            rig.dmi->set_position(1, 512000);
            return interferometer_mm(512000);
        case POSINSTR_VDXTDX77:
            EXPECT_TRUE(vdx.set_scenario("dmi.1.position", "512000"));
            return interferometer_mm(512000);
        }
        return 0;
    }

    // The position instrument's own close: the dispatcher leaves it open.
    static void close_position(sysinfo_t* s)
    {
        if (s->posInstrHandle == -1)
            return;
        switch (s->posInstrType) {
        case POSINSTR_TDX:
            pi_tdx_close(s);
            break;
        case POSINSTR_HEID:
            pi_heid_close(s);
            break;
        case POSINSTR_TDX77:
            pi_tdx77_close(s);
            break;
        case POSINSTR_VDXTDX77:
            pi_vdx_tdx77_close(s);
            break;
        }
    }

    // One round. With a fault, the step it names must fail and the host
    // goes back from there; every round ends with nothing open.
    void round(const Row& row, Rig& rig, fault injected)
    {
        rig.tdx.counts().set("0");
        rig.heid.display().set("+0000.0000");
        // What came before the round, then what each step made heard.
        Cursors at;
        std::vector<std::map<std::string, Log>> marks{heard_since(row, rig, at)};
        bool failed = false;
        auto attempt = [&](step s, const std::function<err_code_t()>& run) {
            if (failed)
                return;
            err_code_t e = run();
            if (injected != fault::none && s == row.fails_at) {
                EXPECT_EQ(e, row.fails_with) << step_names[s] << ": " << err_name(e);
                failed = true;
            } else {
                EXPECT_EQ(e, 0) << step_names[s] << "\n" << print.text();
                failed = e != 0;
            }
        };
        bool on = false, motion_open = false;
        auto mark = [&] { marks.push_back(heard_since(row, rig, at)); };
        // The way up.
        const std::string cal = dir.write("sys.cal", calibration(row, rig));
        print.clear();
        attempt(read_cal, [&] { return fg_init(0, cal.c_str(), 0); });
        if (!failed) {
            EXPECT_EQ(si->acqInfo.acqReady, 1);
            EXPECT_EQ(si->posInstrType, row.pos_type);
            EXPECT_EQ(si->instrBdType, rig.can != nullptr ? INSTR_BD_CAN : rig.inst->board_kind());
        }
        mark();
        // The fault comes once the calibration file is read.
        if (injected != fault::none)
            inject(row, rig);
        // The host starts the device multiplexer before any device.
        attempt(switch_on, [&] {
            if (err_code_t e = dev_init_cntrl(0))
                return e;
            err_code_t e = inst_on(si, 0);
            on = e == 0;
            return e;
        });
        if (on) {
            EXPECT_EQ(si->instrOn, 1);
        }
        mark();
        attempt(motion_setup, [&] {
            err_code_t e = mc_setup(si, false);
            motion_open = e == 0;
            return e;
        });
        mc_info_t* m = si->motionCtrlInfo;
        if (motion_open) {
            ASSERT_NE(m, nullptr);
            const int kinds[] = {MC_KIND_PMAC, MC_KIND_VDX, MC_KIND_SARNO};
            EXPECT_EQ(m->kind, kinds[static_cast<int>(row.ctrl)]);
            EXPECT_EQ(m->axis[m->z_axis].home, row.z_homed_at_setup ? 1 : 0);
            EXPECT_EQ(m->axis[m->x_axis].home, 0);
        } else {
            EXPECT_EQ(m, nullptr) << "a failed set-up keeps no record";
        }
        mark();
        attempt(home_and_move, [&] {
            if (err_code_t e = mc_ops.mc_find_home(m, m->x_axis))
                return e;
            EXPECT_EQ(m->axis[m->x_axis].home, 1);
            // Every controller's simulator finishes the move by itself.
            return mc_move_axis_abs(m, m->x_axis, 0, 0.5, true);
        });
        mark();
        attempt(position, [&] {
            if (err_code_t e = pi_dmiCtrl_initDmi(si, 0))
                return e;
            EXPECT_EQ(si->posInstrInitialised, 1);
            double mm = -1;
            if (err_code_t e = pi_dmiCtrl_readPos(si, 19, &mm))
                return e;
            EXPECT_EQ(mm, 0.0) << "the start position";
            const double moved = move_readout(row, rig);
            if (err_code_t e = pi_dmiCtrl_readPos(si, 19, &mm))
                return e;
            // To a nanometre: the drivers round the wavelength differently.
            EXPECT_NEAR(mm, moved, 1e-6);
            return err_code_t{0};
        });
        mark();
        attempt(frame, [&] {
            pm_test::OwnedFrameBlock block;
            const wn_window_t w{0, 0, 16, 8};
            if (err_code_t e = fblk_alloc(block.get(), &w, 1, 2, 16))
                return e;
            if (err_code_t e = fg_grab_frames(si, 1, 0))
                return e;
            if (err_code_t e = fg_copy_fb(si, block.get()))
                return e;
            auto* pixels = static_cast<std::uint16_t*>(block->matrix);
            EXPECT_EQ(pixels[15], static_cast<std::uint16_t>(pixels[0] + 15))
                << "the simulated camera's ramp";
            return err_code_t{0};
        });
        mark();
        // The way back, from wherever the way up stopped.
        close_position(si);
        if (on) {
            EXPECT_EQ(inst_off(si), 0) << print.text();
            EXPECT_EQ(si->instrOn, 0);
            // The switch-off gives back the bridge record that the read made.
            EXPECT_EQ(si->canInfo, nullptr);
        }
        mark();
        if (motion_open) {
            EXPECT_EQ(mc_close_controller(si, m), 0) << print.text();
            mc_info_release(m);
            gl_FreeHook(m);
            si->motionCtrlInfo = nullptr;
        }
        mark();
        fg_close(si);
        EXPECT_EQ(si->acqInfo.acqReady, 0);
        // A YQKL board's off sequence leaves its link open: the host gives
        // it back.
        if (si->instrLink != SIO_CLOSED && si->instrLink != 0) {
            EXPECT_EQ(ur_closeKX(&si->instrLink), 0) << print.text();
        }
        dev_close_cntrl();
        mark();

        // Nothing is left open or running.
        // A port is opened for one user only: each device's opens again.
        for (const std::string& name : device_ports(rig)) {
            pf_serial_t port = 0;
            EXPECT_EQ(pf_serial_open(name.c_str(), &port), 0) << name << " stays open";
            pf_serial_close(port);
        }
        EXPECT_EQ(si->posInstrHandle, -1);
        EXPECT_EQ(si->motionCtrlInfo, nullptr);
        EXPECT_FALSE(dev_is_initialised());
        EXPECT_FALSE(pmac.board_open(1));
        if (rig.bus != nullptr) {
            EXPECT_EQ(rig.bus->bridge().connected, 0);
            EXPECT_EQ(rig.bus->bridge().callbacks_registered, 0) << "the bridge library keeps our callbacks";
        }
        for (const pf_thread_record_t& t : pf_threads_running())
            EXPECT_EQ(t.owner, "serial-device simulator") << "a thread of the library still runs";
        if (motion_open && row.ctrl == controller::vdx) {
            const Log controller_calls = entries(vdx.log());
            EXPECT_EQ(controller_calls.empty() ? "" : controller_calls.back(), "CloseQuorantix_QTX() = 0");
        }
        check_journal(row, marks, dir.file("stage.cfg"), injected != fault::none);
        sb_free_sysinfo(si);
    }

    // What each device must hear in a healthy round, step by step, in this
    // order (other lines may come between); a step it is not listed for
    // must leave it silent.
    using Expected = std::map<std::string, std::map<step, Log>>;
    Expected expected_journal(const Row& row, const std::string& stage)
    {
        Expected want;
        want["acq"] = {{read_cal, {"InitDeviceMgr(VdAcq.ini) = 1", "OpenDevice() = 0"}},
                       {frame, {"AcquireStart", "ReadDevice"}},
                       {acq_close, {"FreeDeviceResources() = 1"}}};
        if (row.can_type != 0) {
            want["bus"] = {{switch_on,
                            {"CAN_Connect(10.20.30.40) = 1", "CAN_EnumerateNodes() = 1",
                             "CAN_RegisterEvents(pdo,emcy) = 1"}},
                           {switch_off, {"CAN_RegisterEvents(null,null) = 1", "CAN_Disconnect() = 1"}}};
        } else if (row.family == sim_family::pardo) {
            // Register accesses; their order is the Pardo tests' matter.
            want["board"] = {{switch_on, {}}, {switch_off, {}}};
        } else {
            // The identity and the supplies first; the family's own last words.
            want["board"] = {{switch_on, {"SYSERR", "EE_SERIAL_READ", "POWER_CHK"}},
                             {switch_off, last_words(row.family)}};
        }
        if (row.ctrl == controller::sarno) {
            // Command lines, each with its checksum: the configuration and
            // revision queries, the home states and modes, Z's home; X's
            // home, its absolute mode and the move to 2000 counts. The close
            // only closes the port.
            Log setup = {"RE", "RC", "RR", "HS 0", "HS 2", "MM 0 0", "MM 2 0"};
            if (row.z_homed_at_setup)
                setup.push_back("FH 2");
            want["controller"] = {{motion_setup, setup}, {home_and_move, {"FH 0", "MM 0 1", "MV 0 2000"}}};
        } else if (row.ctrl == controller::pmac) {
            want["controller"] = {
                {motion_setup, {"OpenPmacDevice(1) = 1", "PmacINTRFireEventInit(1,223) = 1"}},
                // The home action, then X's target of 2000 counts and the move.
                {home_and_move,
                 {"PmacSetVariableLong(1,P,950,14) = 1", "PmacSetVariableDouble(1,P,150,2000) = 1",
                  "PmacSetVariableLong(1,P,163,1) = 1"}},
                {motion_close, {"ClosePmacDevice(1) = 1"}}};
        } else {
            const std::string mac = row.can_type != 0 ? "00:0A:1B:2C:3D:4E" : "FF:FF:FF:FF:FF:FF";
            Log setup = {"InitQuorantix_QTX() = 0", "OpenComm_QTX(" + stage + "," + mac + ",1,1) = 0",
                         "GetLabel_QTX(5,0) = 0", "SetMoveMode_QTX(5,0,0) = 0"};
            if (row.z_homed_at_setup)
                setup.push_back("FindHome_QTX(5,2) = 0");
            want["controller"] = {
                {motion_setup, setup},
                {home_and_move,
                 {"FindHome_QTX(5,0) = 0", "SetMoveMode_QTX(5,0,1) = 0", "Move_QTX(5,0,500) = 0"}},
                {motion_close, {"CloseComm_QTX(5) = 0", "CloseQuorantix_QTX() = 0"}}};
        }
        switch (row.pos_type) {
        case POSINSTR_TDX:
            want["readout"] = {{position, {"*CLS\n", "*RST\n", "R? 1,G\n", "R? 1,M\n"}}};
            break;
        case POSINSTR_HEID:
            want["readout"] = {{position, {"\x02", "\x02"}}};
            break;
        case POSINSTR_TDX77:
            // The DMI node's status, its presets, the first channel's position.
            want["readout"] = {{position, {"0x1002", "0x6010", "0x6020"}}};
            want["bus"][position] = {};
            break;
        case POSINSTR_VDXTDX77:
            want["controller"][position] = {"GetDmiStatus_QTX(5) = 0", "SetDmiPreset_QTX(5,1,0) = 0",
                                            "GetDmiPosition_QTX(5,1) = 0"};
            break;
        }
        return want;
    }

    // What each step gave each device, against what it should have. After
    // a failed step only the way back speaks, and only to what was opened.
    void check_journal(const Row& row, const std::vector<std::map<std::string, Log>>& marks,
                       const std::string& stage, bool faulty)
    {
        Expected want = expected_journal(row, stage);
        if (faulty)
            for (auto& [device, steps] : want)
                std::erase_if(steps, [&row](const auto& listed) {
                    const step s = listed.first;
                    const bool closes_what_opened =
                        (s == switch_off && row.fails_at > switch_on) || s == acq_close;
                    return s > row.fails_at && !closes_what_opened;
                });
        for (const auto& [device, steps] : want)
            EXPECT_TRUE(marks.back().count(device) != 0) << device;
        for (const auto& [device, last] : marks.back()) {
            SCOPED_TRACE(device);
            const auto& listed = want.at(device);
            for (int s = 0; s < n_steps; ++s) {
                SCOPED_TRACE(step_names[s]);
                const Log& heard = marks[static_cast<std::size_t>(s) + 1].at(device);
                // What the failing step did is the driver tests' matter.
                if (faulty && s == row.fails_at)
                    continue;
                auto it = listed.find(static_cast<step>(s));
                if (it == listed.end()) {
                    EXPECT_TRUE(heard.empty()) << joined(heard);
                    continue;
                }
                EXPECT_FALSE(heard.empty());
                EXPECT_TRUE(in_order(heard, it->second)) << "heard:\n" << joined(heard);
            }
        }
    }

    sim_pmac_client pmac;
    sim_vdx_client vdx;
    sysinfo_t* si = &sysinfo[0];
};

// clang-format off
const Row rows[] = {
    {"YQKL",   sim_family::yq,    0,               controller::pmac,  POSINSTR_TDX,      fault::silent_board,
     switch_on,    ERR_KX_RECV_TIMEOUT},
    {"KLV",    sim_family::klv,   0,               controller::vdx,   POSINSTR_VDXTDX77, fault::entry_gone,
     motion_setup, ERR_VDX_FUNCTION_MAP},
    {"RHW",    sim_family::rhw,   0,               controller::pmac,  POSINSTR_HEID,     fault::entry_gone,
     motion_setup, ERR_MC_COMM},
    {"KEZ",    sim_family::kez,   0,               controller::vdx,   POSINSTR_VDXTDX77, fault::silent_board,
     switch_on,    ERR_KX_RECV_TIMEOUT},
    {"WGA",    sim_family::wga,   0,               controller::sarno, POSINSTR_TDX,      fault::silent_controller,
     motion_setup, ERR_MC_RECV_TIMEOUT},
    {"Pardo",  sim_family::pardo, 0,               controller::sarno, POSINSTR_HEID,     fault::silent_board,
     switch_on,    ERR_HW_FAIL},
    {"TH41",   sim_family::yq,    SYS_TYPE_TH41,   controller::vdx,   POSINSTR_TDX77,    fault::missing_node,
     switch_on,    ERR_CAN_LED_ERROR, false},
    {"TH52P",  sim_family::yq,    SYS_TYPE_TH52P,  controller::pmac,  POSINSTR_TDX77,    fault::missing_node,
     switch_on,    ERR_CAN_LED_ERROR},
    {"KLVCAN", sim_family::yq,    SYS_TYPE_KLVCAN, controller::vdx,   POSINSTR_TDX77,    fault::entry_gone,
     motion_setup, ERR_VDX_FUNCTION_MAP},
};
// clang-format on

TEST_P(SystemRun, RunsTwiceFailsCleanlyAndStartsAgain)
{
    const Row& row = GetParam();
    Rig rig;
    if (row.can_type != 0) {
        rig.bus = std::make_unique<sim_can_bus>();
        ASSERT_EQ(rig.bus->failure(), "");
    }
    put_new_instrument(row, rig);
    if (rig.inst != nullptr && !rig.inst->unsupported().empty())
        GTEST_SKIP() << rig.inst->unsupported();
    if (row.ctrl == controller::sarno)
        rig.sarno_line = std::make_unique<sim_serial_line>(sim_line_kind::in_memory);
    if (row.pos_type == POSINSTR_TDX || row.pos_type == POSINSTR_HEID) {
        rig.readout_line = std::make_unique<sim_serial_line>(sim_line_kind::in_memory);
        if (row.pos_type == POSINSTR_TDX)
            rig.tdx.attach(*rig.readout_line);
        else
            rig.heid.attach(*rig.readout_line);
    }
    for (fault f : {fault::none, fault::none, row.injected, fault::none}) {
        SCOPED_TRACE(f == fault::none ? "healthy" : "with the fault");
        // Each round starts from a controller just switched on.
        ASSERT_NO_FATAL_FAILURE(healthy_controller(row.ctrl, rig));
        ASSERT_NO_FATAL_FAILURE(round(row, rig, f));
        if (f != fault::none)
            put_new_instrument(row, rig);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, SystemRun, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
