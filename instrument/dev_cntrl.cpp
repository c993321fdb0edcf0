#include "instrument/dev_cntrl.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/hooks.h"
#include "base/serial.h"
#include "instrument/can/can_events.h"
#include "instrument/instr_seams.h"
#include "platform/console_input.h"
#include "platform/serial.h"
#include "platform/state_reset.h"
#include "platform/threads.h"

dev_info_t gl_DevInfo[DEV_TABLE_SIZE];
dev_mc_access_t gl_DevMcAccess{};

namespace {

// The worker waits on these without limit; its bound covers one 50 ms pause
// and one slow poll.
constexpr unsigned worker_stop_bound_ms = 2000;
constexpr std::int64_t pass_pause_ms = 50;
constexpr std::int64_t read_slice_ms = 100;

enum { START, STOP, DONE1, DONE2, EVENT_COUNT };
constexpr const char* event_names[EVENT_COUNT] = {"StartEvent", "StopEvent", "DoneEvent1", "DoneEvent2"};

struct module_t {
    bool initialised = false;
    int count = 0;
    // Written by the reader before "StartEvent", read by the worker after it.
    int mask = 0;
    bool no_wait = false;
    // Written by the worker during a pass, read by the reader after "DoneEvent2".
    int ready_type = 0;
    int ready_index = -1;
    pf_event_t events[EVENT_COUNT] = {};
    // Ends the pause between two passes early: set when a watched device
    // may have become ready (a CAN record queued). Auto-reset, unnamed.
    pf_event_t wake = 0;
    pf_thread_t worker = 0;
    // Tells the worker to end; it is woken through "StartEvent" and "StopEvent".
    std::atomic<bool> quit{false};
};

module_t mod;
std::mutex read_lock;
std::uint8_t null_record[8];

void dev_clear_entry(dev_info_t& e) { e = dev_info_t{-1, -1, 0, 0, nullptr, nullptr}; }

void clear_table()
{
    for (dev_info_t& e : gl_DevInfo)
        dev_clear_entry(e);
    mod.count = 0;
}

bool stopping(std::int64_t timeout_ms) { return pf_wait_one(mod.events[STOP], timeout_ms) == 0; }

// What the devices of one pass can signal: the serial ports (their bytes
// arriving) and whether a CAN device took part (its records arriving).
struct watched_t {
    pf_serial_t ports[DEV_TABLE_SIZE];
    int port_count = 0;
    bool can = false;

    void add(const dev_info_t& e)
    {
        if (e.poll == dev_poll_serial)
            ports[port_count++] = e.handle;
        can = can || e.dev_type == DEV_TYPE_CAN;
    }
};

// The pause between two passes: at most timeout_ms, shorter when a watched
// device signals. True when "StopEvent" ended it.
bool pause_stopped(std::int64_t timeout_ms, const watched_t& watched)
{
    const pf_event_t events[2] = {mod.events[STOP], mod.wake};
    const int event_count = watched.can && mod.wake != 0 ? 2 : 1;
    if (watched.port_count > 0) {
        int r = pf_serial_wait_input(watched.ports, watched.port_count, events, event_count, timeout_ms);
        // A port closed under the pass is polled as it is in the next one.
        if (r != PF_WAIT_FAILED)
            return r == 0;
    }
    return pf_wait_any(events, event_count, timeout_ms) == 0;
}

// One search for a ready device, ending at the first answer, at "StopEvent",
// or after a pass in no-wait mode.
void poll_until_ready()
{
    for (;;) {
        int taking_part = 0;
        watched_t watched;
        for (int i = 0; i < DEV_TABLE_SIZE; ++i) {
            if (i > 0 && stopping(0))
                return;
            const dev_info_t& e = gl_DevInfo[i];
            if (e.in_use != 1 || e.event_state != 1 || (e.dev_type & mod.mask) == 0 || e.poll == nullptr)
                continue;
            ++taking_part;
            watched.add(e);
            if (e.poll(e.handle, e.context)) {
                mod.ready_type = e.dev_type;
                mod.ready_index = i;
                pf_event_set(mod.events[DONE1]);
                return;
            }
        }
        if (mod.no_wait) {
            pf_event_set(mod.events[DONE1]);
            return;
        }
        if (taking_part == 0 || pause_stopped(pass_pause_ms, watched))
            return;
    }
}

unsigned dev_thread_func(void*)
{
    for (;;) {
        pf_wait_one(mod.events[START], PF_WAIT_FOREVER);
        if (mod.quit.load())
            return 0;
        mod.ready_type = 0;
        mod.ready_index = -1;
        poll_until_ready();
        pf_wait_one(mod.events[STOP], PF_WAIT_FOREVER);
        pf_event_reset(mod.events[START]);
        pf_event_set(mod.events[DONE2]);
        if (mod.quit.load())
            return 0;
    }
}

void stop_worker()
{
    if (mod.worker == 0)
        return;
    mod.quit.store(true);
    pf_event_set(mod.events[STOP]);
    pf_event_set(mod.events[START]);
    pf_thread_join(mod.worker, worker_stop_bound_ms);
    pf_thread_close(mod.worker);
    mod.worker = 0;
    mod.quit.store(false);
}

void reset_module()
{
    dev_close_cntrl();
    clear_table();
    mod.mask = 0;
    mod.no_wait = false;
    mod.ready_type = 0;
    mod.ready_index = -1;
    if (gl_InstrSeams.dev_add_device == dev_add_device)
        gl_InstrSeams.dev_add_device = nullptr;
    if (gl_InstrSeams.dev_remove_device == dev_remove_device)
        gl_InstrSeams.dev_remove_device = nullptr;
}

[[maybe_unused]] const bool registered =
    pf_state_register("device event multiplexer", reset_module, PF_STATE_SETTINGS);

// The worker must not outlive the events it waits on when the process ends.
// Registered after the platform's tables exist, it runs before they go.
void end_at_exit()
{
    static const bool registered_at_exit = std::atexit([] { dev_close_cntrl(); }) == 0;
    (void)registered_at_exit;
}

err_code_t failed(const char* operation, err_code_t err)
{
    gl_PrintHook("%s failed: err=%s\n", operation, err_name(err));
    return err;
}

int find_entry(std::intptr_t handle)
{
    for (int i = 0; i < DEV_TABLE_SIZE; ++i)
        if (gl_DevInfo[i].in_use == 1 && gl_DevInfo[i].handle == handle)
            return i;
    return -1;
}

// The poll of a motion controller by its kind; 0 with a poll, or the error.
err_code_t mc_poll(void* context, dev_poll_fn* poll)
{
    if (context == nullptr)
        return ERR_INVALID_PARAM;
    int kind = gl_DevMcAccess.controller_kind != nullptr ? gl_DevMcAccess.controller_kind(context) : 0;
    switch (kind) {
    case DEV_MC_KIND_SERIAL:
        *poll = dev_poll_serial;
        return 0;
    case DEV_MC_KIND_PMAC:
        *poll = dev_poll_event;
        return 0;
    case DEV_MC_KIND_QTX:
        *poll = dev_poll_qtx;
        return 0;
    default:
        return ERR_MC_NOT_AVAIL;
    }
}

err_code_t poll_for_type(int type, void* context, dev_poll_fn* poll)
{
    *poll = nullptr;
    switch (type) {
    case DEV_TYPE_MC:
        return mc_poll(context, poll);
    case DEV_TYPE_INSTR_BOARD:
    case DEV_TYPE_SERIAL3:
    case DEV_TYPE_SERIAL4:
    case DEV_TYPE_SERIAL5:
        *poll = dev_poll_serial;
        return 0;
    case DEV_TYPE_CONSOLE:
        return 0;
    case DEV_TYPE_CAN:
        *poll = dev_poll_can;
        return 0;
    default:
        return ERR_DEV_CNTRL;
    }
}

// One hand-over with the worker; the ready type, or 0 for none yet, or
// DEV_NOTHING_READY when a wait failed.
int one_pass(int wait)
{
    pf_event_reset(mod.events[DONE1]);
    pf_event_reset(mod.events[DONE2]);
    pf_event_reset(mod.events[STOP]);
    mod.no_wait = wait == 0;
    pf_event_set(mod.events[START]);
    int done = pf_wait_one(mod.events[DONE1], read_slice_ms);
    pf_event_set(mod.events[STOP]);
    int acknowledged = pf_wait_one(mod.events[DONE2], PF_WAIT_FOREVER);
    // A device found just after the slice ended still counts: the worker has
    // finished its pass once "DoneEvent2" is set.
    if (acknowledged == 0 && mod.ready_type != 0)
        return mod.ready_type;
    if (done == PF_WAIT_FAILED || acknowledged != 0)
        return DEV_NOTHING_READY;
    return 0;
}

} // namespace

err_code_t dev_init_cntrl(std::uint8_t force)
{
    if (mod.initialised && force == 0)
        return 0;
    clear_table();
    err_code_t err = 0;
    for (int i = 0; i < EVENT_COUNT && err == 0; ++i)
        if (mod.events[i] == 0 && !pf_event_create(&mod.events[i], true, false, event_names[i]))
            err = ERR_DEV_CNTRL;
    if (err == 0 && mod.wake == 0 && !pf_event_create(&mod.wake, false, false, nullptr))
        err = ERR_DEV_CNTRL;
    if (err == 0 && mod.worker == 0 &&
        !pf_thread_start(&mod.worker, dev_thread_func, nullptr, 0, "device event multiplexer",
                         worker_stop_bound_ms))
        err = ERR_DEV_CNTRL;
    if (err != 0) {
        mod.initialised = false;
        gl_PrintHook("%s failed: %s\n", "dev_init_cntrl", err_name(err));
        return err;
    }
    end_at_exit();
    can_set_arrival_event(mod.wake);
    mod.initialised = true;
    gl_InstrSeams.dev_add_device = dev_add_device;
    gl_InstrSeams.dev_remove_device = dev_remove_device;
    return 0;
}

void dev_close_cntrl()
{
    stop_worker();
    can_set_arrival_event(0);
    for (pf_event_t& e : mod.events) {
        if (e != 0)
            pf_event_close(e);
        e = 0;
    }
    if (mod.wake != 0)
        pf_event_close(mod.wake);
    mod.wake = 0;
    mod.initialised = false;
}

bool dev_type_valid(int type)
{
    switch (type) {
    case DEV_TYPE_MC:
    case DEV_TYPE_INSTR_BOARD:
    case DEV_TYPE_SERIAL3:
    case DEV_TYPE_SERIAL4:
    case DEV_TYPE_SERIAL5:
    case DEV_TYPE_CONSOLE:
    case DEV_TYPE_CAN:
        return true;
    default:
        gl_PrintHook("%s: dev_type=%d is invalid\n", "dev_type_valid", type);
        return false;
    }
}

err_code_t dev_add_device(int type, std::intptr_t handle, void* context)
{
    if (!mod.initialised || !dev_type_valid(type))
        return failed("dev_add_device", ERR_DEV_CNTRL);
    int free_index = -1;
    for (int i = 0; i < DEV_TABLE_SIZE && free_index < 0; ++i)
        if (gl_DevInfo[i].in_use == -1)
            free_index = i;
    if (mod.count >= DEV_TABLE_SIZE || free_index < 0) {
        gl_PrintHook("gl_DevInfo table is full");
        return ERR_DEV_CNTRL;
    }
    dev_poll_fn poll = nullptr;
    if (err_code_t err = poll_for_type(type, context, &poll); err != 0)
        return failed("dev_add_device", err);
    gl_DevInfo[free_index] = dev_info_t{handle, 1, type, 1, poll, context};
    ++mod.count;
    return 0;
}

err_code_t dev_remove_device(std::intptr_t handle)
{
    if (!mod.initialised)
        return failed("dev_remove_device", ERR_DEV_CNTRL);
    if (handle == -1)
        return failed("dev_remove_device", ERR_INVALID_PARAM);
    int i = mod.count == 0 ? -1 : find_entry(handle);
    if (i < 0)
        return failed("dev_remove_device", ERR_PARAM_OUT_OF_RANGE);
    dev_clear_entry(gl_DevInfo[i]);
    --mod.count;
    if (mod.ready_index == i) {
        mod.ready_index = -1;
        mod.ready_type = 0;
    }
    return 0;
}

bool dev_is_initialised() { return mod.initialised; }

bool dev_is_device(std::intptr_t handle)
{
    return mod.initialised && handle != -1 && mod.count != 0 && find_entry(handle) >= 0;
}

err_code_t dev_set_event_state(std::intptr_t handle, int state)
{
    if (!mod.initialised)
        return failed("dev_set_event_state", ERR_DEV_CNTRL);
    if (handle == -1 || (state != 0 && state != 1))
        return failed("dev_set_event_state", ERR_INVALID_PARAM);
    int i = find_entry(handle);
    if (i < 0)
        return failed("dev_set_event_state", ERR_PARAM_OUT_OF_RANGE);
    gl_DevInfo[i].event_state = state;
    return 0;
}

int dev_data_read(int mask, dev_info_t* info, int wait)
{
    std::lock_guard<std::mutex> one_reader(read_lock);
    bool mask_ok = mask == DEV_TYPE_ANY || (mask != 0 && (mask & (mask - 1)) == 0 && (mask & 0x7F) == mask);
    if (!mod.initialised || !mask_ok) {
        gl_PrintHook("%s: %s\n", "dev_data_read", err_name(ERR_DEV_CNTRL));
        return 0;
    }
    mod.ready_type = 0;
    mod.ready_index = -1;
    mod.mask = mask;
    bool console = (mask & DEV_TYPE_CONSOLE) != 0;
    for (;;) {
        int result = 0;
        int index = -1;
        // The console is asked first; the devices are polled after it.
        if (console && dev_poll_console(&index))
            return DEV_TYPE_CONSOLE;
        result = one_pass(wait);
        if (result == DEV_NOTHING_READY)
            return result;
        if (result != 0) {
            if (info != nullptr)
                *info = gl_DevInfo[mod.ready_index];
            return result;
        }
        if (wait == 0)
            return DEV_NOTHING_READY;
    }
}

void* dev_null_record()
{
    std::memset(null_record, 0, sizeof null_record);
    return null_record;
}

bool dev_console_key_pending() { return pf_console_key_pending(); }

bool dev_poll_serial(std::intptr_t handle, void*)
{
    pf_serial_status_t status{};
    return pf_serial_status(handle, &status) && status.errors == 0 && status.in_queue > 0;
}

bool dev_poll_event(std::intptr_t, void* context)
{
    pf_event_t event =
        gl_DevMcAccess.interrupt_event != nullptr ? gl_DevMcAccess.interrupt_event(context) : 0;
    if (event == 0 || pf_wait_one(event, 0) != 0)
        return false;
    pf_event_reset(event);
    return true;
}

bool dev_poll_qtx(std::intptr_t handle, void*)
{
    return gl_DevMcAccess.qtx_has_event != nullptr && gl_DevMcAccess.qtx_has_event(handle);
}

bool dev_poll_can(std::intptr_t, void* context)
{
    return can_process_events(static_cast<sysinfo_t*>(context));
}

bool dev_poll_console(int* index)
{
    if (index != nullptr)
        *index = -1;
    return false;
}

int dev_ready_type() { return mod.ready_type; }
int dev_ready_index() { return mod.ready_index; }
