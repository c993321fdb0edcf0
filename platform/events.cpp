// Events and timers live in this process only, so they are the same code on
// every host: their state sits under the wait primitive's lock, which lets a
// wait on several of them, and the virtual clock, see them all at once.
#include "platform/events.h"

#include <memory>
#include <new>
#include <string>
#include <unordered_map>

#include "platform/internal/handle_table.h"
#include "platform/internal/wait.h"

namespace {

struct Sync {
    bool manual = false;
    bool signalled = false;
    bool is_timer = false;
    // A timer's due time in monotonic microseconds; forever when disarmed.
    std::int64_t due = pf_wait::forever;
    std::string name;
    // Open handles; a wait in progress holds the object but not its name.
    int handles = 0;
};

// Event and timer handles differ in their lowest two bits, so a wait can
// tell them apart and no value ever names both.
pf_handle_table<Sync> events(0x3E02);
pf_handle_table<Sync> timers(0x3E03);

// Named events; an entry whose event has gone is dropped when met. Never
// destroyed, so a thread still running at exit finds it whole.
std::unordered_map<std::string, std::weak_ptr<Sync>>& registry()
{
    static auto* names = new std::unordered_map<std::string, std::weak_ptr<Sync>>;
    return *names;
}

std::shared_ptr<Sync> find_waitable(pf_waitable_t handle)
{
    if (auto e = events.find(handle))
        return e;
    return timers.find(handle);
}

// A timer whose due time has come is signalled from then on.
bool is_signalled(Sync& s, std::int64_t now)
{
    if (s.is_timer && !s.signalled && s.due != pf_wait::forever && now >= s.due) {
        s.signalled = true;
        s.due = pf_wait::forever;
    }
    return s.signalled;
}

// The objects of one wait, kept alive even when another thread closes them,
// and their addresses as the waits compare them.
struct Watched {
    std::shared_ptr<Sync> held[PF_WAIT_MAX];
    const void* addresses[PF_WAIT_MAX];
    int count = 0;

    bool find(const pf_waitable_t* objects, int n)
    {
        for (count = 0; count < n; ++count) {
            held[count] = find_waitable(objects[count]);
            if (held[count] == nullptr)
                return false;
            addresses[count] = held[count].get();
        }
        return true;
    }

    // The first signalled object, its signal consumed when it resets by
    // itself; -1 for none, with until lowered to the timers' due times.
    // Called with the lock held.
    int first_signalled(std::int64_t& until)
    {
        std::int64_t now = pf_wait::now_locked();
        for (int i = 0; i < count; ++i) {
            Sync& s = *held[i];
            if (is_signalled(s, now)) {
                if (!s.manual)
                    s.signalled = false;
                return i;
            }
            if (s.is_timer && s.due < until)
                until = s.due;
        }
        return -1;
    }
};

void drop_handle(Sync& s);

// Lets a wait that has started on the object see its new state.
bool change(pf_handle_table<Sync>& table, std::intptr_t handle, void (*how)(Sync&))
{
    auto s = table.find(handle);
    if (s == nullptr)
        return false;
    auto held = pf_wait::hold();
    how(*s);
    pf_wait::wake_watchers(s.get());
    return true;
}

bool make(pf_handle_table<Sync>& table, std::intptr_t* handle, const std::shared_ptr<Sync>& s)
{
    // The handle table allocates too; running out of memory is a refusal.
    try {
        *handle = table.add(s);
    } catch (const std::bad_alloc&) {
        *handle = 0;
        auto held = pf_wait::hold();
        drop_handle(*s);
        return false;
    }
    return true;
}

// The last handle takes the name with it, even while a wait still holds the
// event itself. Called with the lock held.
void drop_handle(Sync& s)
{
    if (--s.handles > 0 || s.name.empty())
        return;
    auto it = registry().find(s.name);
    if (it != registry().end() && it->second.lock().get() == &s)
        registry().erase(it);
    s.name.clear();
}

} // namespace

bool pf_event_create(pf_event_t* event, bool manual_reset, bool signalled, const char* name, bool* existed)
{
    if (existed != nullptr)
        *existed = false;
    if (event == nullptr)
        return false;
    *event = 0;
    std::shared_ptr<Sync> s;
    try {
        std::string key = name == nullptr ? "" : name;
        if (key.size() > PF_EVENT_NAME_MAX)
            return false;
        auto held = pf_wait::hold();
        if (!key.empty()) {
            auto it = registry().find(key);
            if (it != registry().end())
                s = it->second.lock();
        }
        if (s != nullptr) {
            if (existed != nullptr)
                *existed = true;
        } else {
            s = std::make_shared<Sync>();
            s->manual = manual_reset;
            s->signalled = signalled;
            s->name = key;
            if (!key.empty())
                registry()[key] = s;
        }
        ++s->handles;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return make(events, event, s);
}

bool pf_event_open(pf_event_t* event, const char* name)
{
    if (event == nullptr)
        return false;
    *event = 0;
    if (name == nullptr || name[0] == '\0')
        return false;
    std::shared_ptr<Sync> s;
    try {
        std::string key = name;
        auto held = pf_wait::hold();
        auto it = registry().find(key);
        if (it == registry().end())
            return false;
        s = it->second.lock();
        if (s == nullptr) {
            registry().erase(it);
            return false;
        }
        ++s->handles;
    } catch (const std::bad_alloc&) {
        return false;
    }
    return make(events, event, s);
}

bool pf_event_set(pf_event_t event)
{
    return change(events, event, [](Sync& s) { s.signalled = true; });
}

bool pf_event_reset(pf_event_t event)
{
    return change(events, event, [](Sync& s) { s.signalled = false; });
}

bool pf_event_close(pf_event_t event)
{
    auto s = events.take(event);
    if (s == nullptr)
        return false;
    auto held = pf_wait::hold();
    drop_handle(*s);
    return true;
}

bool pf_timer_create(pf_timer_t* timer, bool manual_reset)
{
    if (timer == nullptr)
        return false;
    *timer = 0;
    std::shared_ptr<Sync> s;
    try {
        s = std::make_shared<Sync>();
    } catch (const std::bad_alloc&) {
        return false;
    }
    s->manual = manual_reset;
    s->is_timer = true;
    s->handles = 1;
    return make(timers, timer, s);
}

bool pf_timer_arm(pf_timer_t timer, std::int64_t delay_ms)
{
    auto s = timers.find(timer);
    if (s == nullptr || delay_ms < 0)
        return false;
    auto held = pf_wait::hold();
    s->signalled = false;
    s->due = pf_wait::deadline_after_ms(pf_wait::now_locked(), delay_ms);
    pf_wait::wake_watchers(s.get());
    return true;
}

bool pf_timer_cancel(pf_timer_t timer)
{
    return change(timers, timer, [](Sync& s) { s.due = pf_wait::forever; });
}

bool pf_timer_close(pf_timer_t timer) { return timers.take(timer) != nullptr; }

int pf_wait_any(const pf_waitable_t* objects, int count, std::int64_t timeout_ms)
{
    if (objects == nullptr || count < 1 || count > PF_WAIT_MAX)
        return PF_WAIT_FAILED;
    Watched watched;
    if (!watched.find(objects, count))
        return PF_WAIT_FAILED;
    auto held = pf_wait::hold();
    int fired = PF_WAIT_TIMEOUT;
    auto ready = [&](std::int64_t& until) {
        fired = watched.first_signalled(until);
        return fired >= 0;
    };
    // An object signalled already ends the wait before it is listed: the
    // common case of an event used as a lock that nobody holds.
    std::int64_t unused = pf_wait::forever;
    if (ready(unused) || timeout_ms == 0)
        return fired < 0 ? PF_WAIT_TIMEOUT : fired;
    pf_wait::Waiter w;
    w.objects = watched.addresses;
    w.count = count;
    std::int64_t deadline = pf_wait::deadline_after_ms(pf_wait::now_locked(), timeout_ms);
    pf_wait::block(held, w, deadline, ready);
    return fired < 0 ? PF_WAIT_TIMEOUT : fired;
}

int pf_wait_one(pf_waitable_t object, std::int64_t timeout_ms) { return pf_wait_any(&object, 1, timeout_ms); }

int pf_wait::wait_any_polled(const pf_waitable_t* objects, int count, std::int64_t timeout_ms,
                             const Polled& polled)
{
    if ((objects == nullptr && count > 0) || count < 0 || count > PF_WAIT_MAX || polled.poll == nullptr)
        return PF_WAIT_FAILED;
    Watched watched;
    if (!watched.find(objects, count))
        return PF_WAIT_FAILED;
    auto signalled = [&] {
        auto held = hold();
        std::int64_t unused = forever;
        return watched.first_signalled(unused);
    };
    std::int64_t deadline = forever;
    {
        auto held = hold();
        deadline = deadline_after_ms(now_locked(), timeout_ms);
    }
    // Listed before the first look, so a signal after it ends the poll.
    ExternalWait waiting(deadline, watched.addresses, count, polled.kick, polled.context);
    for (;;) {
        if (int i = signalled(); i >= 0)
            return i;
        int ready = polled.poll(polled.context, timeout_ms == 0 ? 0 : waiting.slice_ms());
        if (ready >= 0)
            return count + ready;
        if (waiting.passed() || timeout_ms == 0) {
            int i = signalled();
            return i >= 0 ? i : PF_WAIT_TIMEOUT;
        }
        waiting.set_deadline(deadline);
    }
}

void pf_event_registry_reset()
{
    auto held = pf_wait::hold();
    registry().clear();
}
