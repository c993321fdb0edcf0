// The Sarno driver's position reports and the lines that the controller
// sends of its own: reported positions, function keys, emergency stop and
// reset.
#include <cfloat>
#include <cstdio>

#include "base/clock.h"
#include "base/hooks.h"
#include "base/serial.h"
#include "motion/drivers/mc_drivers.h"
#include "motion/drivers/sarno_driver.h"
#include "motion/drivers/sarno_ops.h"
#include "motion/mc_units.h"
#include "platform/clock.h"

namespace {

constexpr int FEATURE_POS_REPORTS = 0;
// Reports that come this soon after switching them on carry no positions yet.
constexpr double SARNO_REPORTS_SETTLE_S = 3.0;

enum {
    SARNO_EV_NONE = 0,
    SARNO_EV_POS_REPORT = 1,
    SARNO_EV_FKEY = 2,
    SARNO_EV_RESET = 3,
    SARNO_EV_ESTOP = 5
};
constexpr int LAST_FKEY = 3;

bool is(const char* code, const char* what) { return code[0] == what[0] && code[1] == what[1]; }

void take_positions(mc_info_t* m, const char* line)
{
    char c[3];
    std::int32_t counts[MC_SARNO_AXES] = {MC_COUNTS_UNKNOWN, MC_COUNTS_UNKNOWN, MC_COUNTS_UNKNOWN,
                                          MC_COUNTS_UNKNOWN, MC_COUNTS_UNKNOWN, MC_COUNTS_UNKNOWN};
    std::sscanf(line, "%2s %d %d %d %d %d %d", c, &counts[0], &counts[1], &counts[2], &counts[3], &counts[4],
                &counts[5]);
    for (std::uint16_t a = 0; a < MC_N_AXES; ++a) {
        bool known = a < MC_SARNO_AXES && counts[a] != MC_COUNTS_UNKNOWN;
        m->axis[a].pos_rep = known ? mc_counts_to_units(m, a, counts[a]) : FLT_MAX;
    }
}

// Reads and decodes the next event line; line_failed tells a failure of
// the line itself from one of what it says.
err_code_t read_event(mc_info_t* m, int* event, int* argument, bool* line_failed)
{
    *event = SARNO_EV_NONE;
    *argument = 0;
    const bool recent = u_time_seconds() - mc_pos_report_on_time() < SARNO_REPORTS_SETTLE_S;
    char line[MC_SARNO_LINE_SIZE];
    char code[3] = "";
    int length = 0;
    err_code_t err = mc_sarno_read_reply(m, line, sizeof line, &length, MC_SARNO_READ_EVENT, code, &m->state);
    *line_failed = err != 0;
    return err != 0 ? err : mc_sarno_decode_event(m, line, recent, event, argument);
}

err_code_t set_reports(mc_info_t* m, bool on)
{
    err_code_t err =
        mc_sarno_send(m, "%2s ", mc_sarno_code(on ? MC_ENABLE_POS_REPORT_CMD : MC_DISABLE_POS_REPORT_CMD));
    if (err != 0)
        return err;
    mc_note_pos_reports(m, on);
    return 0;
}

} // namespace

err_code_t mc_sarno_decode_event(mc_info_t* m, const char* line, bool recent, int* event, int* argument)
{
    *event = SARNO_EV_NONE;
    *argument = 0;
    const char code[3] = {line[0], line[0] != '\0' ? line[1] : '\0', '\0'};
    if (is(code, "RP")) {
        if (!recent) {
            take_positions(m, line);
            *event = SARNO_EV_POS_REPORT;
        }
        return 0;
    }
    if (is(code, "RF")) {
        char c[3];
        int key = 0;
        std::sscanf(line, "%2s %d", c, &key);
        *argument = key;
        if (key < 1 || key > LAST_FKEY)
            return ERR_MC_RECV_FAILED;
        *event = SARNO_EV_FKEY;
        return 0;
    }
    // The reader has already raised the state.
    if (is(code, "EP")) {
        *event = SARNO_EV_ESTOP;
        gl_PrintHook("mc_get_event_sarno *mcState = MC_STATE_ESTOP\n");
        return 0;
    }
    if (is(code, "EL")) {
        *event = SARNO_EV_RESET;
        gl_PrintHook("mc_get_event_sarno *mcState = MC_STATE_RESET\n");
        return 0;
    }
    return ERR_MC_RECV_FAILED;
}

err_code_t mc_enable_pos_report_sarno(mc_info_t* m)
{
    const char* fn = "mc_enable_pos_report_sarno";
    if (err_code_t err = mc_check_ready(m))
        return mc_sarno_fail(fn, err);
    if (m->pos_report_state == 1)
        return 0;
    if (!mc_feature_supported(FEATURE_POS_REPORTS, m, 0))
        return mc_sarno_fail(fn, ERR_NOT_IMPLEMENTED);
    return mc_sarno_fail(fn, set_reports(m, true));
}

err_code_t mc_disable_pos_report_sarno(mc_info_t* m)
{
    return mc_sarno_fail("mc_disable_pos_report_sarno", set_reports(m, false));
}

err_code_t mc_get_event_sarno(mc_info_t* m, int* event, int* argument)
{
    bool line_failed = false;
    return read_event(m, event, argument, &line_failed);
}

// A controller that never lets its queue empty would hold the flush for
// ever. No event is read once the flush has lasted the reply time-out (the
// one under way ends within its own bound): the lines still arriving came
// after the flush began, and are left, whole, to the next read.
err_code_t mc_flush_events_sarno(mc_info_t* m)
{
    const sio_handle_t handle = static_cast<sio_handle_t>(m->handle);
    const std::int64_t end = pf_monotonic_usec() + mc_sarno_reply_ms(m) * 1000;
    std::uint32_t waiting = 0;
    bool line_failed = false;
    while (!line_failed && pf_monotonic_usec() < end && sio_bytes_waiting(handle, &waiting) == 0 &&
           waiting > 0) {
        int event = 0;
        int argument = 0;
        read_event(m, &event, &argument, &line_failed);
    }
    return 0;
}
