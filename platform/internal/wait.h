// The one timed-wait primitive under every wait of platform/: events,
// timers, thread joins, sleeps and the serial poll loop. One lock guards the
// state of every event and timer and the clock's mode, so a wait tests its
// objects and its deadline in one step and no wake-up is lost.
//
// A blocked wait is listed with its deadline. On the real clock it sleeps on
// its condition until the deadline; on the virtual clock it sleeps without a
// bound and is woken when virtual time reaches its deadline. Whoever wakes a
// wait takes it off the count of blocked ones at once, so the automatic
// virtual clock never moves while a woken thread has yet to run.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace pf_wait {

constexpr std::int64_t forever = std::numeric_limits<std::int64_t>::max();

struct Waiter {
    std::condition_variable wake;
    // Monotonic microseconds (pf_monotonic_usec), or forever.
    std::int64_t deadline = forever;
    // The objects the wait watches, compared by address only.
    const void* const* objects = nullptr;
    int count = 0;
    // The list of waits in progress runs through them, so entering a wait
    // allocates nothing.
    Waiter* prev = nullptr;
    Waiter* next = nullptr;
    bool counted = false;
    bool participant = false;
    // Called, with the lock held, whenever the wait is woken, for a wait
    // that sleeps in something other than its condition (poll()).
    void (*kick)(void* context) = nullptr;
    void* kick_context = nullptr;
};

// The lock of every waitable object and of the clock's mode.
std::unique_lock<std::mutex> hold();
// pf_monotonic_usec, for a caller that holds the lock.
std::int64_t now_locked();
// The deadline timeout_ms from now; forever for a negative time-out, and no
// wrap for a huge one.
std::int64_t deadline_after_ms(std::int64_t now, std::int64_t timeout_ms);

void enter(Waiter& w);
void leave(Waiter& w);
// Sleeps once: until woken, or the deadline on the real clock.
void park(std::unique_lock<std::mutex>& held, Waiter& w);
// Wakes every listed wait that watches the object. Called with the lock held.
void wake_watchers(const void* object);

// Blocks until ready(deadline) holds or the deadline it leaves passes.
// ready may lower the deadline (a timer's due time) on each call. Called,
// and returns, with the lock held.
template <class Ready>
bool block(std::unique_lock<std::mutex>& held, Waiter& w, std::int64_t deadline, Ready ready)
{
    enter(w);
    bool done = false;
    for (;;) {
        w.deadline = deadline;
        if (ready(w.deadline)) {
            done = true;
            break;
        }
        if (w.deadline != forever && now_locked() >= w.deadline)
            break;
        park(held, w);
    }
    leave(w);
    return done;
}

// The threads of pf_thread_start take part in the automatic virtual clock:
// each is counted from before it runs until its end is recorded (with the
// lock held, so the count and the end change in one step), and marks itself.
void mark_participant(bool on);
void count_participants(int step);

// A wait on something the clock cannot see, a descriptor that the caller
// polls in short slices: it counts as blocked with its deadline, so the
// virtual clock can pass that deadline.
class ExternalWait {
  public:
    explicit ExternalWait(std::int64_t deadline);
    // Watches the objects too (by address, as Waiter does): their signal,
    // like a deadline that comes, calls kick(context), which must end the
    // caller's poll.
    ExternalWait(std::int64_t deadline, const void* const* objects, int count, void (*kick)(void*),
                 void* context);
    ~ExternalWait();
    ExternalWait(const ExternalWait&) = delete;
    ExternalWait& operator=(const ExternalWait&) = delete;
    bool passed() const;
    // A wait whose end moves (the gap after the last byte) sets it anew.
    void set_deadline(std::int64_t deadline);
    // Real milliseconds to poll the descriptor for before asking again.
    int slice_ms() const;

  private:
    Waiter w_;
};

// Something a wait polls besides its objects: poll(context, slice_ms) blocks
// at most slice_ms (-1: without limit) and gives a result of 0 or more to
// end the wait; kick(context) ends a poll in progress (it runs with the lock
// held, so it only signals).
struct Polled {
    int (*poll)(void* context, int slice_ms);
    void (*kick)(void* context);
    void* context;
};

// pf_wait_any over the events and timers and the polled source at once:
// the index of the object that ended the wait (objects are asked first),
// count + the poll's result, PF_WAIT_TIMEOUT or PF_WAIT_FAILED. A timer's
// due time is seen at the next look, not as it comes. Defined with the
// events (platform/events.cpp).
int wait_any_polled(const std::intptr_t* objects, int count, std::int64_t timeout_ms, const Polled& polled);

} // namespace pf_wait
