// Events, waitable timers and the waits on them.
//
// Events are manual- or auto-reset and may carry a name. Names live in a
// registry of this process: no other process can open, signal or hold them.
// A named event lives while a handle to it is open; creating a name that
// exists opens the existing event. Timers are manual- or auto-reset, armed
// with a relative delay and signalled when it has passed.
//
// Handles are values that platform/ gave out; any other value, 0 included,
// is refused. Every wait follows the clock's wait rule (platform/clock.h).
#pragma once

#include <cstdint>

typedef std::intptr_t pf_event_t;
typedef std::intptr_t pf_timer_t;
// An event or a timer, as waits take them.
typedef std::intptr_t pf_waitable_t;

// A wait's time-out that never ends.
constexpr std::int64_t PF_WAIT_FOREVER = -1;
// Results of a wait besides the index of the object that ended it.
constexpr int PF_WAIT_TIMEOUT = -1;
// A handle that was not given out, or a count outside 1 to PF_WAIT_MAX.
constexpr int PF_WAIT_FAILED = -2;
constexpr int PF_WAIT_MAX = 64;

// The longest name an event may carry.
constexpr std::size_t PF_EVENT_NAME_MAX = 260;

// Creates an event, or opens the named one that exists (then manual_reset and
// signalled are ignored and *existed is set). A null or empty name makes an
// unnamed event. False, with *event 0, for a name that is too long or when
// memory runs out.
bool pf_event_create(pf_event_t* event, bool manual_reset, bool signalled, const char* name,
                     bool* existed = nullptr);
// Opens a named event of this process; false, with *event 0, when there is none.
bool pf_event_open(pf_event_t* event, const char* name);
bool pf_event_set(pf_event_t event);
bool pf_event_reset(pf_event_t event);
// Gives the handle back; the event goes with its last handle, and its name
// with it.
bool pf_event_close(pf_event_t event);

bool pf_timer_create(pf_timer_t* timer, bool manual_reset);
// Arms the timer to be signalled delay_ms from now, unsignalled until then;
// arming again replaces the earlier delay.
bool pf_timer_arm(pf_timer_t timer, std::int64_t delay_ms);
// Disarms the timer; a timer that is signalled already stays so.
bool pf_timer_cancel(pf_timer_t timer);
bool pf_timer_close(pf_timer_t timer);

// Waits until one of the objects is signalled, or the time-out (in
// milliseconds, PF_WAIT_FOREVER for none, 0 to test only) has passed. Gives
// the index of the object that ended the wait, the lowest one when several
// are signalled, and consumes the signal of that one alone when it resets by
// itself; PF_WAIT_TIMEOUT or PF_WAIT_FAILED otherwise.
int pf_wait_any(const pf_waitable_t* objects, int count, std::int64_t timeout_ms);
// The same for one object: 0, PF_WAIT_TIMEOUT or PF_WAIT_FAILED.
int pf_wait_one(pf_waitable_t object, std::int64_t timeout_ms);

// Forgets every name of the registry (the events stay with their handles),
// for a test that must start from a clean state.
void pf_event_registry_reset();
