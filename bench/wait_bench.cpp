// What the library's waits cost while nothing happens, on the real clock:
// the processor time of the whole process (simulators included) for each
// second that a wait lasts, as "cpu_percent" of one core (the aim is under
// 1). The waits: the device multiplexer's read on a silent serial device
// until it speaks, a homing on each controller's simulator (PMAC, VDX,
// Sarno), the Sarno move wait (a status poll every 5 ms, each poll two
// command exchanges read a byte at a time, which is what its figure counts),
// and a TDX position reading whose answer comes a second late.
// BM_TdxAnswerToReturn gives the latency from the moment the read-out
// writes its answer to the return of pi_dmiCtrl_readPos, as "median_ms" and
// "p99_ms" (the aim is a median under 1).
//
//   build/default/bench/bench_wait_bench [--benchmark_filter=Sarno]
//
// Each measurement runs a few seconds; the figures are reports, not checks.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/multiplexed_line.h"
#include "config/sysinfo.h"
#include "instrument/dev_cntrl.h"
#include "motion/drivers/mc_drivers.h"
#include "motion/drivers/pmac_driver.h"
#include "motion/drivers/pmac_open.h"
#include "motion/drivers/sarno_link.h"
#include "motion/drivers/sarno_ops.h"
#include "motion/mc_moves.h"
#include "motion/mc_ops.h"
#include "motion/qtx_library.h"
#include "platform/library.h"
#include "platform/process.h"
#include "position/pi_dmi_ctrl.h"
#include "position/pi_serial_port.h"
#include "sim/pmac_client.h"
#include "sim/sarno_sim.h"
#include "sim/serial_line.h"
#include "sim/vdx_client.h"

namespace {

using steady = std::chrono::steady_clock;

double ms_between(steady::time_point from, steady::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Runs wait() once per iteration and sets "cpu_percent": the process's
// processor time over the real time that the waits took. wait() gives
// false when it failed.
template <class Wait> void cpu_per_wait(benchmark::State& state, Wait wait)
{
    std::int64_t cpu_usec = 0;
    double real_ms = 0;
    for (auto _ : state) {
        const std::int64_t cpu_before = pf_process_cpu_usec();
        const steady::time_point before = steady::now();
        if (!wait()) {
            state.SkipWithError("the wait failed");
            return;
        }
        real_ms += ms_between(before, steady::now());
        cpu_usec += pf_process_cpu_usec() - cpu_before;
    }
    state.counters["cpu_percent"] = real_ms > 0 ? cpu_usec / (10 * real_ms) : 0;
}

// Runs act() after a pause on a thread of its own, while the caller waits.
class Later {
  public:
    template <class Act>
    Later(std::chrono::milliseconds pause, Act act)
        : thread_([pause, act] {
              std::this_thread::sleep_for(pause);
              act();
          })
    {
    }
    ~Later() { thread_.join(); }
    Later(const Later&) = delete;
    Later& operator=(const Later&) = delete;

  private:
    std::thread thread_;
};

constexpr std::chrono::milliseconds silent_for{1000};

// Stand-ins load from beside the test programs while it lives.
struct StandInDirectory {
    StandInDirectory() { pf_library_set_test_directory(PM_STAND_IN_DIR); }
    ~StandInDirectory() { pf_library_set_test_directory(nullptr); }
};

void BM_MultiplexerSilentDevice(benchmark::State& state)
{
    MultiplexedLine board;
    if (!board.failure().empty()) {
        state.SkipWithError(board.failure().c_str());
        return;
    }
    cpu_per_wait(state, [&] {
        int got = 0;
        {
            Later speaks(silent_for, [&] { board.line().send("R"); });
            got = dev_data_read(DEV_TYPE_INSTR_BOARD, nullptr, 1);
        }
        board.consume();
        return got == DEV_TYPE_INSTR_BOARD;
    });
}
BENCHMARK(BM_MultiplexerSilentDevice)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// Homes X (motor 1) of board 0; the program reports it done after a few polls.
void BM_PmacHoming(benchmark::State& state)
{
    StandInDirectory directory;
    sim_pmac_client pmac;
    sysinfo_t si{};
    mc_info_t m{};
    m.handle = -1;
    m.kind = MC_KIND_PMAC;
    si.motionCtrlInfo = &m;
    mc_axis_t& x = m.axis[0];
    x.label = 'X';
    x.active = 1;
    x.steps = 1000;
    x.pitch = 1;
    x.microsteps = 1;
    x.divisor = 2;
    x.motor_num = 1;
    x.mode = MC_MODE_UNKNOWN;
    x.counts = MC_COUNTS_UNKNOWN;
    m.x_axis = 0;
    m.y_axis = m.z_axis = m.r_axis = m.p_axis = m.t_axis = MC_AXIS_NOT_FOUND;
    if (!pmac.failure().empty() || !pmac.set_scenario("board.0.home_polls", "2") ||
        mc_open_comm_pmac(&si, "PMAC0", false, false) != 0) {
        state.SkipWithError("the PMAC stand-in could not be opened");
        return;
    }
    cpu_per_wait(state, [&] { return mc_find_home_pmac(&m, 0) == 0; });
    mc_close_comm_pmac(&si, &m);
}
BENCHMARK(BM_PmacHoming)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Homes X (node 0); the controller reports it moving for a few polls.
void BM_VdxHoming(benchmark::State& state)
{
    StandInDirectory directory;
    sim_vdx_client vdx;
    sysinfo_t* si = &sysinfo[0];
    mc_info_t m{};
    m.handle = -1;
    si->motionCtrlInfo = &m;
    for (std::uint16_t* role : {&m.x_axis, &m.y_axis, &m.z_axis, &m.r_axis, &m.p_axis, &m.t_axis, &m.A_axis,
                                &m.a_axis, &m.B_axis, &m.b_axis})
        *role = MC_AXIS_NOT_FOUND;
    mc_axis_t& x = m.axis[0];
    x.label = 'X';
    x.active = 1;
    x.steps = x.pitch = x.microsteps = 1;
    x.divisor = 16;
    x.motor_num = 1;
    m.x_axis = 0;
    bool ok = vdx.failure().empty() && vdx.set_scenario("handle", "7") &&
              vdx.set_scenario("axis.0.label", "X") && vdx.set_scenario("axis.0.node", "0") &&
              vdx.set_scenario("axis.0.home_polls", "2") && mc_select_driver(si, &m, "VERIDANEX") == 0 &&
              mc_ops.mc_open_comm(si, "stage.cfg", true, false) == 0;
    if (ok)
        cpu_per_wait(state, [&] { return mc_ops.mc_find_home(&m, 0) == 0; });
    else
        state.SkipWithError("the VDX stand-in could not be opened");
    mc_reset_driver(si, &m);
    mc_info_release(&m);
    si->motionCtrlInfo = nullptr;
    mc_qtx_clear_entry_points();
    mc_ops = mc_default_ops();
}
BENCHMARK(BM_VdxHoming)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// A Sarno record with six active, homed axes, its driver table filled.
struct SarnoRig {
    sysinfo_t si{};
    mc_info_t m{};
    SarnoRig()
    {
        m.handle = -1;
        m.kind = MC_KIND_SARNO;
        m.fw_major = 2;
        m.fw_minor = 3;
        m.settle_ms = 5;
        for (int i = 0; i < 6; ++i) {
            m.axis[i].active = 1;
            m.axis[i].home = 1;
            m.axis[i].mode = 1;
        }
        m.t_axis = m.p_axis = m.r_axis = MC_AXIS_NOT_FOUND;
        si.motionCtrlInfo = &m;
        mc_ops = mc_default_ops();
        mc_fill_ops_sarno(&mc_ops);
    }
    ~SarnoRig() { mc_ops = mc_default_ops(); }
    SarnoRig(const SarnoRig&) = delete;
    SarnoRig& operator=(const SarnoRig&) = delete;
};

// Homes X; the controller holds its find-home answer back for one of the
// library's reads, which waits for the port's time-out, then the round's
// half-second pause. On the in-memory line, the
// only one on which the simulator can see the library's reads wait.
void BM_SarnoHoming(benchmark::State& state)
{
    sim_serial_line line{sim_line_kind::in_memory};
    sim_sarno_controller sim{line};
    SarnoRig rig;
    if (mc_open_comm_sarno(&rig.si, line.port_name().c_str(), false, false) != 0) {
        state.SkipWithError("the Sarno simulator could not be opened");
        return;
    }
    sim_sarno_controller::Axis x = sim.axis(0);
    x.home_rounds = 1;
    cpu_per_wait(state, [&] {
        sim.set_axis(0, x);
        return mc_find_home_sarno(&rig.m, 0) == 0;
    });
    line.stop();
    mc_close_comm_sarno(&rig.si, &rig.m);
}
BENCHMARK(BM_SarnoHoming)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// Waits for X to stop, polling every 5 ms as the set-up has it for the
// kind; the controller stops it after a second.
void BM_SarnoMoveWait(benchmark::State& state)
{
    sim_serial_line line;
    if (!line.unsupported().empty()) {
        state.SkipWithError(line.unsupported().c_str());
        return;
    }
    sim_sarno_controller sim{line};
    SarnoRig rig;
    sysinfo_t& si = rig.si;
    mc_info_t& m = rig.m;
    if (mc_open_comm_sarno(&si, line.port_name().c_str(), false, false) != 0) {
        state.SkipWithError("the Sarno simulator could not be opened");
        return;
    }
    sim_sarno_controller::Axis moving;
    moving.status = 1;
    sim_sarno_controller::Axis stopped;
    stopped.status = 2;
    cpu_per_wait(state, [&] {
        sim.set_axis(0, moving);
        m.axis[0].moved = 1;
        Later stops(silent_for, [&] { sim.set_axis(0, stopped); });
        return mc_wait_for_stop(&m, 0) == 0;
    });
    line.stop();
    mc_close_comm_sarno(&si, &m);
}
BENCHMARK(BM_SarnoMoveWait)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A TDX read-out on a line that answers the count at once and its status
// word after answer_after's delay, noting when it wrote that last answer,
// and a record that its first reading started; failure() says why not.
class LateTdx {
  public:
    LateTdx()
    {
        failure_ = line_.unsupported();
        if (!failure_.empty())
            return;
        line_.respond(
            [this](sim_serial_line& device, std::string_view pending) { return answer(device, pending); });
        sys_start_record(&si_);
        sb_init_sysinfo(&si_);
        si_.posInstrType = POSINSTR_TDX;
        double pos = 0;
        if (sb_set_text(&si_.posInstrDevice, line_.port_name().c_str()) != 0 || !read(&pos))
            failure_ = "the TDX record could not be started";
    }
    ~LateTdx()
    {
        line_.stop();
        pi_serial_close(&si_);
        sb_init_sysinfo(&si_);
    }
    LateTdx(const LateTdx&) = delete;
    LateTdx& operator=(const LateTdx&) = delete;

    const std::string& failure() const { return failure_; }
    void answer_after(std::chrono::microseconds late) { late_ = late; }
    steady::time_point answered() const { return steady::time_point(steady::duration(answered_.load())); }
    // A reading in millimetres.
    bool read(double* pos) { return pi_dmiCtrl_readPos(&si_, 11, pos) == 0; }

  private:
    std::size_t answer(sim_serial_line& device, std::string_view pending)
    {
        const std::size_t end = pending.find('\n');
        if (end == std::string_view::npos)
            return 0;
        const std::string_view command = pending.substr(0, end);
        if (command == "R? 1,M") {
            device.send("1000\n");
        } else if (command == "R? 1,G") {
            std::this_thread::sleep_for(late_.load());
            answered_ = steady::now().time_since_epoch().count();
            device.send("0\n");
        }
        return end + 1;
    }

    sim_serial_line line_;
    sysinfo_t si_{};
    std::string failure_;
    std::atomic<std::chrono::microseconds> late_{std::chrono::microseconds(0)};
    std::atomic<steady::rep> answered_{0};
};

void BM_TdxLateAnswer(benchmark::State& state)
{
    LateTdx tdx;
    if (!tdx.failure().empty()) {
        state.SkipWithError(tdx.failure().c_str());
        return;
    }
    tdx.answer_after(silent_for);
    cpu_per_wait(state, [&] {
        double pos = 0;
        return tdx.read(&pos);
    });
}
BENCHMARK(BM_TdxLateAnswer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TdxAnswerToReturn(benchmark::State& state)
{
    LateTdx tdx;
    if (!tdx.failure().empty()) {
        state.SkipWithError(tdx.failure().c_str());
        return;
    }
    // The answer comes at a random moment of the read's wait, as it would in use.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> late_us(0, 20000);
    std::vector<double> latencies_ms;
    for (auto _ : state) {
        tdx.answer_after(std::chrono::microseconds(late_us(random)));
        double pos = 0;
        if (!tdx.read(&pos)) {
            state.SkipWithError("the reading failed");
            return;
        }
        latencies_ms.push_back(ms_between(tdx.answered(), steady::now()));
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    auto at = [&](double q) { return latencies_ms[static_cast<std::size_t>(q * (latencies_ms.size() - 1))]; };
    state.counters["median_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
}
BENCHMARK(BM_TdxAnswerToReturn)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
