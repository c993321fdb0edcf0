// A Sarno controller on the simulator's in-memory line, opened by the
// driver with six active, homed axes in absolute mode and firmware 2.3, the
// driver table filled with the Sarno operations, the virtual clock and a
// print capture; and the frames the controller received since the last look.
// Or the controller on a pseudo-terminal in real time.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "motion/drivers/mc_drivers.h"
#include "motion/drivers/sarno_link.h"
#include "motion/mc_ops.h"
#include "platform/clock.h"
#include "sim/sarno_sim.h"
#include "sim/serial_line.h"
#include "tests/support/support.h"

namespace pm_test {

inline std::string frame(const std::string& text) { return sim_sarno_controller::line(text); }

// How often a frame came in what the controller received.
inline int count_frames(const std::string& received, const std::string& f)
{
    int n = 0;
    for (std::size_t at = received.find(f); at != std::string::npos; at = received.find(f, at + 1))
        ++n;
    return n;
}

// The controller's position reports come this often while it streams them.
constexpr long long sarno_report_every_ms = 30;

// The controller of a record, opened on a line; the record is the caller's.
class SarnoLink {
  public:
    explicit SarnoLink(sim_line_kind kind = sim_line_kind::in_memory) : line{kind} {}
    void open(sysinfo_t* si, mc_info_t* m)
    {
        mc_ops = mc_default_ops();
        mc_fill_ops_sarno(&mc_ops);
        m->handle = -1;
        m->kind = MC_KIND_SARNO;
        m->fw_major = 2;
        m->fw_minor = 3;
        m->settle_ms = 20;
        for (int i = 0; i < 6; ++i) {
            m->axis[i].active = 1;
            m->axis[i].home = 1;
            m->axis[i].mode = 1;
        }
        m->joystick_stack_index = -1;
        m->pos_report_stack_index = -1;
        si->motionCtrlInfo = m;
        si_ = si;
        m_ = m;
        ASSERT_EQ(mc_open_comm_sarno(si, line.port_name().c_str(), false, false), 0);
    }
    void close()
    {
        line.stop();
        mc_close_comm_sarno(si_, m_);
        mc_info_release(m_);
        mc_ops = mc_default_ops();
        si_->motionCtrlInfo = nullptr;
    }
    // Frames received since the last call.
    std::vector<std::string> sent() { return sim.frames(seen_, &seen_); }

    sim_serial_line line;
    sim_sarno_controller sim{line};

  private:
    sysinfo_t* si_ = nullptr;
    mc_info_t* m_ = nullptr;
    std::size_t seen_ = 0;
};

class SarnoTest : public testing::Test {
  protected:
    void SetUp() override
    {
        m.t_axis = m.p_axis = m.r_axis = MC_AXIS_NOT_FOUND;
        link.open(&si, &m);
    }
    void TearDown() override { link.close(); }
    std::vector<std::string> sent() { return link.sent(); }
    // One count per unit on these axes, so that a move of 100 is "MV a 100".
    void count_per_unit(std::initializer_list<int> axes)
    {
        for (int a : axes) {
            m.axis[a].steps = 1;
            m.axis[a].pitch = 1.0f;
            m.axis[a].microsteps = 1;
        }
    }
    // A report every sarno_report_every_ms of the line's time while the
    // link reads; stopped by line.on_starving({}).
    void stream_reports()
    {
        line.on_starving([this] {
            const long long now = pf_monotonic_usec() / 1000;
            pf_sleep_ms(static_cast<unsigned>(sarno_report_every_ms - now % sarno_report_every_ms));
            line.send(frame("RP 1 2 3 4 5 6"));
        });
    }

    VirtualClock clock;
    PrintCapture print;
    SarnoLink link;
    sim_serial_line& line = link.line;
    sim_sarno_controller& sim = link.sim;
    mc_info_t m{};
    sysinfo_t si{};
};

// The same on a pseudo-terminal in real time, without the virtual clock;
// skipped where the host cannot make one.
class SarnoTerminalTest : public testing::Test {
  protected:
    void SetUp() override
    {
        PM_SKIP_WITHOUT_LINE(link.line);
        link.open(&si, &m);
    }
    void TearDown() override
    {
        if (m.kind == MC_KIND_SARNO)
            link.close();
    }

    PrintCapture print;
    SarnoLink link{sim_line_kind::pseudo_terminal};
    mc_info_t m{};
    sysinfo_t si{};
};

} // namespace pm_test
