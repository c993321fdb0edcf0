/*
 * Runs a thread that counts down the sleep time-out and, once it expires, posts CAN_EVT_SLEEP_TICK
 * every second until the application reports sleep or the thread is told to exit. The timer and
 * four events sit in one module-wide sleep_objects_t guarded by state_lock. Start creates every
 * object before launching the thread and gives the Reset event to the CAN layer. Stop sets Exit,
 * joins with a bound, and closes the objects only if the thread ended. Sleep and wakeup only set
 * their events while a thread exists.
 */
#include "instrument/can/sleep_mode.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "base/hooks.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "instrument/can/can_events.h"
#include "platform/events.h"
#include "platform/state_reset.h"
#include "platform/threads.h"

namespace {

constexpr std::int64_t tick_interval_ms = 1000;
constexpr std::int64_t stop_wait_ms = 5000;

// The objects exist from sleep_mode_start to the end of sleep_mode_stop;
// the thread only waits on them and never closes them, so a stop right
// after a start finds Exit there, and the Reset handle that the SDO path
// holds is withdrawn before it goes.
struct sleep_objects_t {
    pf_timer_t timer = 0;
    pf_event_t exit = 0;
    pf_event_t reset = 0;
    pf_event_t wakeup = 0;
    pf_event_t sleep = 0;
    sysinfo_t* si = nullptr;
};

// Serialises start, stop, sleep and wakeup; the thread reads state without taking it.
std::mutex state_lock;
pf_thread_t thread = 0;
sleep_objects_t state;

void post_tick()
{
    can_event_t tick{};
    tick.code = CAN_EVT_SLEEP_TICK;
    can_post_event(&tick);
}

enum tick_end_t { TICK_EXIT, TICK_SLEEP, TICK_FAILED };

// Ticks once a second until Exit or Sleep.
tick_end_t tick_until_exit_or_sleep(const sleep_objects_t& s)
{
    // The first tick is posted at once, then one after each second that passes without Exit or
    // Sleep.
    post_tick();
    const pf_waitable_t ends[] = {s.exit, s.sleep};
    for (;;) {
        switch (pf_wait_any(ends, 2, tick_interval_ms)) {
        case 0:
            return TICK_EXIT;
        case 1:
            return TICK_SLEEP;
        case PF_WAIT_TIMEOUT:
            post_tick();
            break;
        default:
            return TICK_FAILED;
        }
    }
}

unsigned sleep_mode_thread_func(void* argument)
{
    const sleep_objects_t& s = *static_cast<const sleep_objects_t*>(argument);
    // sleepTimeout is in seconds and is widened before multiplying, so 300 gives 300000 ms without
    // int overflow.
    const std::int64_t timeout_ms = std::int64_t{s.si->sleepTimeout} * 1000;
    const pf_waitable_t counting[] = {s.exit, s.reset, s.timer};
    for (;;) {
        // The events are created manual-reset, so an Exit that ended a wait below stays set. The
        // continue brings control back to this zero-time check, which returns.
        if (pf_wait_one(s.exit, 0) == 0)
            return 0;
        // Rearming each round restarts the full countdown, so a Reset gives the instrument a fresh
        // time-out.
        if (!pf_timer_arm(s.timer, timeout_ms)) {
            gl_PrintHook("Error setting Sleep Mode timer (%d)\n", 0);
            return ERR_SLEEP_TIMER_SET;
        }
        int which = pf_wait_any(counting, 3, PF_WAIT_FOREVER);
        // A wait that fails would fail again at once; the thread ends
        // rather than spin.
        if (which == PF_WAIT_FAILED)
            return ERR_SLEEP_TIMER_SET;
        if (which == 0)
            continue;
        // Reset means SDO activity; it is cleared by hand so the next wait does not end at once.
        if (which == 1) {
            pf_event_reset(s.reset);
            continue;
        }
        // Clears any Sleep set before the expiry, so only a sleep_mode_sleep after it stops the
        // ticks.
        pf_event_reset(s.sleep);
        tick_end_t end = tick_until_exit_or_sleep(s);
        if (end == TICK_FAILED)
            return ERR_SLEEP_TIMER_SET;
        if (end == TICK_EXIT)
            continue;
        // Wakeup is created already set. Clearing it here makes only a later sleep_mode_wakeup end
        // the sleep. After either event, the loop rearms the timer or leaves at the Exit check.
        pf_event_reset(s.wakeup);
        const pf_waitable_t asleep[] = {s.exit, s.wakeup};
        if (pf_wait_any(asleep, 2, PF_WAIT_FOREVER) == 1)
            pf_event_reset(s.wakeup);
        pf_event_reset(s.sleep);
    }
}

void close_objects(sleep_objects_t& s)
{
    // The Reset handle is withdrawn from the CAN layer before the events close, so SDO transfers
    // stop setting it.
    can_set_sleep_reset_event(0);
    if (s.timer != 0)
        pf_timer_close(s.timer);
    for (pf_event_t* e : {&s.exit, &s.reset, &s.wakeup, &s.sleep})
        if (*e != 0)
            pf_event_close(*e);
    // Zeroed handles let later checks in stop_locked and close_objects skip objects already
    // closed.
    s = sleep_objects_t{};
}

bool create_objects(sleep_objects_t& s)
{
    struct Step {
        bool ok;
        const char* message;
    };
    // All five creations run when the array is built, even after one fails. Only the first failure
    // is printed, and the caller closes whatever was created.
    const Step steps[] = {
        {pf_timer_create(&s.timer, true), "Error creating Sleep Mode Timer (%d)\n"},
        {pf_event_create(&s.exit, true, false, nullptr), "Error creating Sleep Mode Exit Event (%d)\n"},
        {pf_event_create(&s.reset, true, false, nullptr), "Error creating Sleep Mode Reset Event (%d)\n"},
        {pf_event_create(&s.wakeup, true, true, nullptr), "Error creating Sleep Mode Wakeup Event (%d)\n"},
        {pf_event_create(&s.sleep, true, false, nullptr), "Error creating Sleep Mode Sleep Event (%d)\n"},
    };
    for (const Step& step : steps) {
        if (!step.ok) {
            // The platform refuses a creation only when memory runs out and
            // gives no error number of its own.
            gl_PrintHook(step.message, 0);
            return false;
        }
    }
    return true;
}

bool stop_locked()
{
    if (thread == 0)
        return false;
    if (state.exit != 0)
        pf_event_set(state.exit);
    // Waits up to 5000 ms. The thread handle is dropped either way, so a later start can create
    // fresh objects.
    bool ended = pf_thread_join(thread, stop_wait_ms) == 0;
    pf_thread_close(thread);
    thread = 0;
    // A thread that did not end in time may still wait on the objects.
    if (ended)
        close_objects(state);
    else
        can_set_sleep_reset_event(0);
    return true;
}

void stop_at_exit()
{
    // The static makes the atexit registration happen once, on the first successful creation of
    // objects.
    static const bool registered_at_exit = std::atexit([] { sleep_mode_stop(); }) == 0;
    (void)registered_at_exit;
}

[[maybe_unused]] const bool sleep_mode_registered = pf_state_register(
    "sleep mode", [] { sleep_mode_stop(); }, PF_STATE_SETTINGS);

// The member pointer picks the event to set. The result is false when no thread exists or setting
// fails.
bool set_if_running(pf_event_t sleep_objects_t::*which)
{
    std::lock_guard<std::mutex> hold(state_lock);
    return thread != 0 && pf_event_set(state.*which);
}

} // namespace

bool sleep_mode_enabled(const sysinfo_t* si) { return sys_has_sleep_mode(si) && si->sleepTimeout != 0; }

void sleep_mode_start(sysinfo_t* si)
{
    std::lock_guard<std::mutex> hold(state_lock);
    // A second start while a thread runs, or a null record, is ignored.
    if (thread != 0 || si == nullptr)
        return;
    sleep_objects_t fresh{};
    fresh.si = si;
    if (!create_objects(fresh)) {
        close_objects(fresh);
        gl_PrintHook("Failed to start Sleep Mode thread\n");
        return;
    }
    // The thread receives &state, which outlives it, rather than the local copy.
    state = fresh;
    // The CAN layer gets Reset before the thread starts, so SDO transfers can restart the
    // countdown from the beginning.
    can_set_sleep_reset_event(state.reset);
    stop_at_exit();
    if (!pf_thread_start(&thread, sleep_mode_thread_func, &state, 0, "sleep mode",
                         static_cast<unsigned>(stop_wait_ms))) {
        thread = 0;
        close_objects(state);
        gl_PrintHook("Failed to start Sleep Mode thread\n");
    }
}

bool sleep_mode_stop()
{
    std::lock_guard<std::mutex> hold(state_lock);
    return stop_locked();
}

bool sleep_mode_sleep() { return set_if_running(&sleep_objects_t::sleep); }
bool sleep_mode_wakeup() { return set_if_running(&sleep_objects_t::wakeup); }
