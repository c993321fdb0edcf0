// The clock's two modes and the wait primitive that both honour.
#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "platform/internal/clock_host.h"
#include "platform/internal/wait.h"
#include "platform/state_reset.h"

namespace {

// The virtual performance counter ticks in microseconds.
constexpr std::int64_t virtual_frequency = 1000000;
// How long a poll of a descriptor lasts on the virtual clock before it looks
// at virtual time again.
constexpr int virtual_slice_ms = 2;

// Guards the waiter list, the counters, automatic and every change of the virtual clock;
// pf_wait::hold takes it.
std::mutex state_lock;
// Notified whenever a wait is counted as blocked, for pf_virtual_clock_await_waiters.
std::condition_variable waiters_changed;

// Read without the lock by the clock readers; changed only under it.
std::atomic<bool> virtual_on{false};
std::atomic<std::int64_t> virtual_usec{0};

// Set by PF_VIRTUAL_CLOCK_AUTO; time then jumps on its own once all participants are blocked.
bool automatic = false;
// The waits in progress.
pf_wait::Waiter* listed = nullptr;

template <class Visit> void each_listed(Visit visit)
{
    for (pf_wait::Waiter* w = listed; w != nullptr; w = w->next)
        visit(*w);
}
// Counted waits, and those among them made by participating threads; participants is the total
// number of threads taking part.
int blocked = 0;
int blocked_participants = 0;
int participants = 0;
thread_local bool is_participant = false;
// The thread that started the virtual clock takes part while it is on,
// unless it is a thread of pf_thread_start, which always does.
std::thread::id starter;
bool starter_counted = false;

std::int64_t host_usec()
{
    std::int64_t c = pf_host_perf_counter();
    std::int64_t f = pf_host_perf_frequency();
    // Split into whole seconds and remainder so that c * 1000000 cannot overflow; e.g. f =
    // 10,000,000 and c = 25,000,003 give 2,000,000 + 500,000 = 2,500,000.
    return c / f * 1000000 + c % f * 1000000 / f;
}

void uncount(pf_wait::Waiter& w)
{
    // Guarded by counted, so wake, park and leave can each call it without decrementing twice.
    if (!w.counted)
        return;
    w.counted = false;
    --blocked;
    if (w.participant)
        --blocked_participants;
}

void wake(pf_wait::Waiter& w)
{
    uncount(w);
    w.wake.notify_one();
    // The kick lets an ExternalWait that blocks outside the condition variable be interrupted.
    if (w.kick != nullptr)
        w.kick(w.kick_context);
}

void wake_due()
{
    std::int64_t now = virtual_usec;
    each_listed([&](pf_wait::Waiter& w) {
        if (w.deadline <= now)
            wake(w);
    });
}

// Once every thread that takes part is blocked, the earliest deadline comes.
void auto_advance()
{
    // Time moves only when every participant is blocked; a single participant still running keeps
    // it still.
    if (!virtual_on || !automatic || participants == 0 || blocked_participants < participants)
        return;
    std::int64_t earliest = pf_wait::forever;
    each_listed([&](pf_wait::Waiter& w) {
        if (w.counted)
            earliest = std::min(earliest, w.deadline);
    });
    // If every counted wait is open-ended, time stays where it is.
    if (earliest == pf_wait::forever)
        return;
    // A deadline already behind never moves time back; e.g. at 1,000 with counted deadlines 1,500
    // and 3,000, the clock jumps to 1,500 and wakes only the first.
    if (earliest > virtual_usec)
        virtual_usec = earliest;
    wake_due();
}

// A change of time base keeps what each blocked wait had left.
void rebase(std::int64_t from_now, std::int64_t to_now)
{
    each_listed([&](pf_wait::Waiter& w) {
        // E.g. a deadline 3,000 µs ahead of from_now ends up 3,000 µs ahead of to_now; every wait
        // is then woken so it waits again on the new base.
        if (w.deadline != pf_wait::forever)
            w.deadline = to_now + (w.deadline - from_now);
        wake(w);
    });
}

void count(pf_wait::Waiter& w)
{
    w.counted = true;
    ++blocked;
    if (w.participant)
        ++blocked_participants;
    waiters_changed.notify_all();
    // This may wake w itself at once, which park detects through counted.
    auto_advance();
}

[[maybe_unused]] const bool clock_registered =
    pf_state_register("virtual clock", pf_virtual_clock_stop, PF_STATE_SETTINGS);

} // namespace

namespace pf_wait {

std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(state_lock); }

std::int64_t now_locked() { return virtual_on ? virtual_usec.load() : host_usec(); }

std::int64_t deadline_after_ms(std::int64_t now, std::int64_t timeout_ms)
{
    // A negative timeout means no deadline.
    if (timeout_ms < 0)
        return forever;
    // Beyond some 290,000 years the product would wrap; no wait is that long.
    constexpr std::int64_t longest_ms = std::int64_t{1} << 52;
    return now + std::min(timeout_ms, longest_ms) * 1000;
}

void enter(Waiter& w)
{
    // Participation is fixed when the wait is listed: a marked thread, or the starter while it is
    // counted.
    w.participant = is_participant || (starter_counted && std::this_thread::get_id() == starter);
    w.prev = nullptr;
    w.next = listed;
    if (listed != nullptr)
        listed->prev = &w;
    listed = &w;
}

void leave(Waiter& w)
{
    // Uncounted first, so a wait that ends without being woken does not stay in blocked.
    uncount(w);
    (w.prev != nullptr ? w.prev->next : listed) = w.next;
    if (w.next != nullptr)
        w.next->prev = w.prev;
    w.prev = w.next = nullptr;
}

void park(std::unique_lock<std::mutex>& held, Waiter& w)
{
    count(w);
    // Already woken by auto_advance inside count; waiting now could miss that wake.
    if (!w.counted)
        return;
    // Only a host-clock wait with a deadline uses a timeout; virtual and open-ended waits end only
    // through wake.
    if (!virtual_on && w.deadline != forever) {
        std::int64_t left = w.deadline - host_usec();
        if (left > 0)
            w.wake.wait_for(held, std::chrono::microseconds(left));
    } else {
        w.wake.wait(held);
    }
    // A timeout or spurious return also drops the count.
    uncount(w);
}

void wake_watchers(const void* object)
{
    each_listed([&](Waiter& w) {
        if (std::find(w.objects, w.objects + w.count, object) != w.objects + w.count)
            wake(w);
    });
}

void mark_participant(bool on) { is_participant = on; }

void count_participants(int step)
{
    participants += step;
    // Checked again because the remaining participants may now all be blocked.
    auto_advance();
}

ExternalWait::ExternalWait(std::int64_t deadline) : ExternalWait(deadline, nullptr, 0, nullptr, nullptr) {}

ExternalWait::ExternalWait(std::int64_t deadline, const void* const* objects, int count_of,
                           void (*kick)(void*), void* context)
{
    auto held = hold();
    w_.deadline = deadline;
    w_.objects = objects;
    w_.count = count_of;
    w_.kick = kick;
    w_.kick_context = context;
    enter(w_);
    // An ExternalWait is counted as blocked from construction until woken or destroyed; the count
    // may auto-advance and wake it before the constructor returns.
    count(w_);
}

ExternalWait::~ExternalWait()
{
    auto held = hold();
    leave(w_);
}

bool ExternalWait::passed() const
{
    auto held = hold();
    // An open-ended wait never passes.
    return w_.deadline != forever && now_locked() >= w_.deadline;
}

void ExternalWait::set_deadline(std::int64_t deadline)
{
    auto held = hold();
    w_.deadline = deadline;
    // Counted again only for a deadline still ahead, so auto_advance never chooses a deadline
    // already reached.
    if (!w_.counted && (deadline == forever || now_locked() < deadline))
        count(w_);
}

int ExternalWait::slice_ms() const
{
    auto held = hold();
    // Under the virtual clock, the caller polls in 2 ms slices so it sees virtual time move.
    if (virtual_on)
        return virtual_slice_ms;
    if (w_.deadline == forever)
        return -1;
    // Rounded up to whole milliseconds and clamped; e.g. 1,001 µs left gives 2, and a passed
    // deadline gives 0.
    std::int64_t left = (w_.deadline - host_usec() + 999) / 1000;
    return static_cast<int>(std::clamp<std::int64_t>(left, 0, INT_MAX));
}

} // namespace pf_wait

std::int64_t pf_wall_time_usec() { return virtual_on ? virtual_usec.load() : pf_host_wall_time_usec(); }

std::int64_t pf_perf_counter() { return virtual_on ? virtual_usec.load() : pf_host_perf_counter(); }

std::int64_t pf_perf_frequency() { return virtual_on ? virtual_frequency : pf_host_perf_frequency(); }

std::int64_t pf_monotonic_usec() { return virtual_on ? virtual_usec.load() : host_usec(); }

void pf_sleep_ms(unsigned milliseconds)
{
    auto held = pf_wait::hold();
    pf_wait::Waiter w;
    // The predicate is always false, so the sleep ends on its deadline alone.
    pf_wait::block(held, w, pf_wait::deadline_after_ms(pf_wait::now_locked(), milliseconds),
                   [](std::int64_t&) { return false; });
}

void pf_virtual_clock_start(std::int64_t start_wall_usec, pf_virtual_clock_mode_t mode)
{
    auto held = pf_wait::hold();
    // Blocked waits keep their remaining time, moved from the present clock onto start_wall_usec.
    rebase(pf_wait::now_locked(), start_wall_usec);
    virtual_usec = start_wall_usec;
    virtual_on = true;
    automatic = mode == PF_VIRTUAL_CLOCK_AUTO;
    // The calling thread is counted as a participant once; a second start keeps the first starter.
    if (!starter_counted && !is_participant) {
        starter_counted = true;
        starter = std::this_thread::get_id();
        ++participants;
    }
    auto_advance();
}

void pf_virtual_clock_advance(std::int64_t usec)
{
    auto held = pf_wait::hold();
    // Non-positive steps and a stopped clock are ignored; no auto_advance runs here.
    if (!virtual_on || usec <= 0)
        return;
    virtual_usec += usec;
    wake_due();
}

void pf_virtual_clock_stop()
{
    auto held = pf_wait::hold();
    // Remaining times carry back onto the host clock.
    if (virtual_on)
        rebase(virtual_usec, host_usec());
    virtual_on = false;
    automatic = false;
    if (starter_counted) {
        starter_counted = false;
        starter = std::thread::id();
        --participants;
    }
}

bool pf_virtual_clock_active() { return virtual_on; }

bool pf_virtual_clock_await_waiters(int count)
{
    auto held = pf_wait::hold();
    // Gives up after one minute and then answers false.
    return waiters_changed.wait_for(held, std::chrono::minutes(1), [&] { return blocked >= count; });
}

int pf_virtual_clock_waiters()
{
    auto held = pf_wait::hold();
    return blocked;
}

void pf_clock_reset() { pf_virtual_clock_stop(); }
