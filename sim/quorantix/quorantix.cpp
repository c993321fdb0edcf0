// The stand-in of the motion wrapper library "Quorantix.dll": every _QTX
// entry of the calling contract (motion/qtx_library.h, whose types each
// entry is checked against below) over the simulated VDX controller, with
// the generic control interface and the VDX controller's own
// (sim/vdx_control.h) beside them.
//
// The library exports both position forms; a test shows the binding one of
// them by hiding the other (sim_vdx_client does so from the start).
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <type_traits>

#include "sim/quorantix/vdx_controller.h"
#include "sim/stand_in.h"
#include "sim/vdx_control.h"

namespace {

// Guards vdx for every entry, control function and scenario item; CAN callbacks are called without
// holding it.
std::mutex lock;
vdx_controller_t vdx;

// Scenario items are parsed and applied by the controller itself, under the lock.
std::int32_t set_item(const std::string& key, const std::string& value)
{
    std::lock_guard<std::mutex> hold(lock);
    return vdx.set(key, value);
}

void reset_controller()
{
    std::lock_guard<std::mutex> hold(lock);
    // Replaces the whole controller with a default one, which also drops callbacks, events and
    // axis state.
    vdx = vdx_controller_t{};
}

sim_stand_in stand_in("Quorantix.dll", set_item, reset_controller);

// Formats the six bytes as colon-separated two-digit hex, or returns "null" for a null pointer,
// for the call log.
std::string mac_text(const std::uint8_t* mac)
{
    if (mac == nullptr)
        return "null";
    std::string out;
    for (int i = 0; i < 6; ++i) {
        char part[4];
        std::snprintf(part, sizeof part, i == 0 ? "%02X" : ":%02X", mac[i]);
        out += part;
    }
    return out;
}

int saturated(double v)
{
    // The negated comparison is true both for NaN and for values at or below INT32_MIN; v != v
    // then separates NaN (giving 0) from the low end (giving INT32_MIN).
    if (!(v > INT32_MIN))
        return v != v ? 0 : INT32_MIN;
    // Large values clamp to INT32_MAX; everything else is rounded half away from zero. For
    // example, 2.5 gives 3 and −2.5 gives −3.
    return v >= INT32_MAX ? INT32_MAX : static_cast<int>(std::lround(v));
}

// Timeout and NAK faults map to fixed statuses, and an abort-code fault returns its own value as
// the status. Any other fault gives SIM_QTX_OK, so the body still runs.
int fault_status(const sim_fault_t& fault)
{
    switch (fault.kind) {
    case SIM_FAULT_TIMEOUT:
        return SIM_QTX_TIMEOUT;
    case SIM_FAULT_NAK:
        return SIM_QTX_NOT_OPEN;
    case SIM_FAULT_ABORT_CODE:
        return static_cast<int>(fault.value);
    default:
        return SIM_QTX_OK;
    }
}

// One call of a status entry: logged, answered by an injected fault or by
// the body under the controller's lock; the answer becomes the last error.
template <class Body> int run(const char* entry, const std::string& arguments, Body body)
{
    sim_call_t call = stand_in.enter(entry, arguments);
    // A fault status replaces the body entirely; the body runs only when no fault produced a
    // non-OK status.
    int status = fault_status(call.fault);
    {
        std::lock_guard<std::mutex> hold(lock);
        if (status == SIM_QTX_OK)
            status = body();
        // Every call rewrites last_error: it is cleared on success, and otherwise set to a message
        // such as "Move_QTX answered status N", whether the status came from a fault or from the
        // body.
        vdx.last_error =
            status == SIM_QTX_OK ? "" : std::string(entry) + " answered status " + std::to_string(status);
    }
    return stand_in.leave(call, status);
}

// A call on the open connection.
template <class Body>
int run_open(const char* entry, std::int64_t handle, const std::string& arguments, Body body)
{
    // The handle is checked inside the lock before any axis lookup or argument check, so a closed
    // connection answers SIM_QTX_NOT_OPEN first.
    return run(entry, arguments, [&] { return vdx.is_open(handle) ? body() : SIM_QTX_NOT_OPEN; });
}

template <class Body>
int run_axis(const char* entry, std::int64_t handle, int axis, const std::string& arguments, Body body)
{
    return run_open(entry, handle, arguments, [&] {
        vdx_axis_t* a = vdx.find_axis(axis);
        // The order of answers is: not open, then no such axis, then the body's own argument
        // checks, such as a null out pointer.
        return a == nullptr ? SIM_QTX_NO_AXIS : body(*a);
    });
}

template <class T, class Get> int get_axis(const char* entry, std::int64_t handle, int axis, T* out, Get get)
{
    return run_axis(entry, handle, axis, sim_args(handle, axis), [&](vdx_axis_t& a) {
        if (out == nullptr)
            return SIM_QTX_BAD_ARGUMENT;
        *out = static_cast<T>(get(a));
        return SIM_QTX_OK;
    });
}

template <class T, class Set> int set_axis(const char* entry, std::int64_t handle, int axis, T value, Set set)
{
    return run_axis(entry, handle, axis, sim_args(handle, axis, value), [&](vdx_axis_t& a) {
        set(a, value);
        return SIM_QTX_OK;
    });
}

template <class T, class Get> int get_value(const char* entry, std::int64_t handle, T* out, Get get)
{
    return run_open(entry, handle, sim_args(handle), [&] {
        if (out == nullptr)
            return SIM_QTX_BAD_ARGUMENT;
        *out = static_cast<T>(get());
        return SIM_QTX_OK;
    });
}

template <class Act> int command(const char* entry, std::int64_t handle, Act act)
{
    return run_open(entry, handle, sim_args(handle), [&] {
        act();
        return SIM_QTX_OK;
    });
}

template <class Act> int all_axes(const char* entry, std::int64_t handle, Act act)
{
    return command(entry, handle, [&] {
        // Walks every axis number up to AXES and skips those find_axis rejects, so the action
        // touches only axes that exist.
        for (int n = 0; n < vdx_controller_t::AXES; ++n)
            if (vdx_axis_t* a = vdx.find_axis(n))
                act(*a);
    });
}

// A text answer; it stays valid until the entry's next call.
const char* text_answer(const char* entry, std::int64_t handle, std::string* answer,
                        const std::function<std::string()>& text)
{
    // Text entries are logged on entry only and never produce a status, so they leave last_error
    // unchanged.
    sim_call_t call = stand_in.enter(entry, sim_args(handle));
    std::lock_guard<std::mutex> hold(lock);
    *answer = call.fault.kind == SIM_FAULT_NONE || call.fault.kind == SIM_FAULT_SHORT_REPLY ? text() : "";
    // A short-reply fault keeps only the first value bytes. For example, 4 on a 10-character text
    // leaves 4 characters; a negative or larger value leaves the text whole.
    if (call.fault.kind == SIM_FAULT_SHORT_REPLY && call.fault.value >= 0 &&
        static_cast<std::uint64_t>(call.fault.value) < answer->size())
        answer->resize(static_cast<std::size_t>(call.fault.value));
    // The pointer points into a per-entry static string, so the next call to the same entry
    // overwrites it.
    return answer->c_str();
}

// A flag answer, 0 under any fault.
template <class Get> int flag_answer(const char* entry, const std::string& arguments, Get get)
{
    sim_call_t call = stand_in.enter(entry, arguments);
    int r = 0;
    // Any fault, including a short reply, makes the flag 0 without calling get; get runs under the
    // lock.
    if (call.fault.kind == SIM_FAULT_NONE) {
        std::lock_guard<std::mutex> hold(lock);
        r = get() ? 1 : 0;
    }
    return stand_in.leave(call, r);
}

// Runs a CAN callback on a thread of the library's own, as the library
// passes CAN events on, and waits until it is done.
std::int32_t deliver(const std::function<void()>& callback)
{
    try {
        // If the thread cannot be started, std::thread throws std::system_error, which is reported
        // as SIM_CONTROL_BAD_VALUE.
        std::thread library_thread(callback);
        library_thread.join();
    } catch (const std::system_error&) {
        return SIM_CONTROL_BAD_VALUE;
    }
    return SIM_CONTROL_OK;
}

std::int32_t can_pdo(std::int32_t cob_id, std::int32_t word, const std::uint8_t* data8)
{
    if (data8 == nullptr)
        return SIM_CONTROL_BAD_VALUE;
    mc_qtx_pdo_callback_t pdo = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        // The callback is copied out under the lock and called after it is released. The callback
        // runs on another thread while this one waits in join, so holding the non-recursive lock
        // would block any entry the callback calls.
        pdo = vdx.pdo;
    }
    if (pdo == nullptr)
        return SIM_CONTROL_UNKNOWN;
    std::array<std::uint8_t, 8> data;
    // The callback gets its own eight-byte copy, which stays alive until join returns.
    std::memcpy(data.data(), data8, data.size());
    return deliver([&] { pdo(cob_id, word, data.data()); });
}

std::int32_t can_emcy(std::int32_t node, std::int32_t error_code, std::int32_t word,
                      std::uint8_t error_register, const std::uint8_t* data5, std::uint8_t flag)
{
    if (data5 == nullptr)
        return SIM_CONTROL_BAD_VALUE;
    mc_qtx_emcy_callback_t emcy = nullptr;
    {
        std::lock_guard<std::mutex> hold(lock);
        emcy = vdx.emcy;
    }
    if (emcy == nullptr)
        return SIM_CONTROL_UNKNOWN;
    std::array<std::uint8_t, 5> data;
    std::memcpy(data.data(), data5, data.size());
    return deliver([&] { emcy(node, error_code, word, error_register, data.data(), flag); });
}

std::string error_answer;
std::string config_answer;

} // namespace

SIM_EXPORT int InitQuorantix_QTX(void)
{
    return run("InitQuorantix_QTX", "", [] {
        vdx.initialised = true;
        return SIM_QTX_OK;
    });
}

SIM_EXPORT int CloseQuorantix_QTX(void)
{
    return run("CloseQuorantix_QTX", "", [] {
        vdx.initialised = false;
        vdx.open = false;
        return SIM_QTX_OK;
    });
}

SIM_EXPORT int OpenComm_QTX(const char* device, const std::uint8_t* mac, std::int64_t* handle,
                            std::uint8_t open_flag, int form)
{
    // OpenComm_QTX requires a prior successful InitQuorantix_QTX. It always hands out the
    // controller's single handle, and a null device is stored as an empty name.
    return run("OpenComm_QTX", sim_args(device, mac_text(mac).c_str(), open_flag, form), [&] {
        if (handle == nullptr)
            return SIM_QTX_BAD_ARGUMENT;
        if (!vdx.initialised)
            return SIM_QTX_NOT_OPEN;
        vdx.open = true;
        vdx.device = device == nullptr ? "" : device;
        *handle = vdx.handle;
        return SIM_QTX_OK;
    });
}

SIM_EXPORT int CloseComm_QTX(std::int64_t handle)
{
    return command("CloseComm_QTX", handle, [] {
        vdx.open = false;
        // Closing the connection also drops the CAN callbacks, so can_pdo and can_emcy answer
        // SIM_CONTROL_UNKNOWN afterwards.
        vdx.pdo = nullptr;
        vdx.emcy = nullptr;
    });
}

SIM_EXPORT const char* GetErrorString_QTX(std::int64_t handle)
{
    return text_answer("GetErrorString_QTX", handle, &error_answer, [] { return vdx.error_string(); });
}

SIM_EXPORT const char* GetConfigurationFile_QTX(std::int64_t handle)
{
    return text_answer("GetConfigurationFile_QTX", handle, &config_answer,
                       [] { return vdx.config_file_set ? vdx.config_file : vdx.device; });
}

SIM_EXPORT int GetStatus_QTX(std::int64_t handle, int* status)
{
    return get_value("GetStatus_QTX", handle, status, [] { return vdx.status; });
}

SIM_EXPORT int GetError_QTX(std::int64_t handle, int* error)
{
    return get_value("GetError_QTX", handle, error, [] { return vdx.error; });
}

SIM_EXPORT int CheckForEStopEvent_QTX(std::int64_t handle, std::uint8_t* estop)
{
    // The E-stop check always answers 0 on an open connection.
    return get_value("CheckForEStopEvent_QTX", handle, estop, [] { return 0; });
}

SIM_EXPORT int HasEvent_QTX(std::int64_t handle)
{
    return flag_answer("HasEvent_QTX", sim_args(handle),
                       [&] { return vdx.is_open(handle) && !vdx.events.empty(); });
}

SIM_EXPORT int GetEvent_QTX(std::int64_t handle, int* code)
{
    return get_value("GetEvent_QTX", handle, code, [] {
        // Takes the oldest queued event; an empty queue answers code 0 with status OK.
        if (vdx.events.empty())
            return 0;
        int c = vdx.events.front();
        vdx.events.pop_front();
        return c;
    });
}

SIM_EXPORT int Stop_QTX(std::int64_t handle)
{
    return all_axes("Stop_QTX", handle, [](vdx_axis_t& a) { a.stop(); });
}

SIM_EXPORT int StopAxis_QTX(std::int64_t handle, int axis)
{
    return run_axis("StopAxis_QTX", handle, axis, sim_args(handle, axis), [](vdx_axis_t& a) {
        a.stop();
        return SIM_QTX_OK;
    });
}

SIM_EXPORT int EnableJoystick_QTX(std::int64_t handle)
{
    return all_axes("EnableJoystick_QTX", handle, [](vdx_axis_t& a) { a.joystick = 1; });
}

SIM_EXPORT int DisableJoystick_QTX(std::int64_t handle)
{
    return all_axes("DisableJoystick_QTX", handle, [](vdx_axis_t& a) { a.joystick = 0; });
}

SIM_EXPORT int EnableAxisJoystick_QTX(std::int64_t handle, int axis)
{
    return run_axis("EnableAxisJoystick_QTX", handle, axis, sim_args(handle, axis), [](vdx_axis_t& a) {
        a.joystick = 1;
        return SIM_QTX_OK;
    });
}

SIM_EXPORT int DisableAxisJoystick_QTX(std::int64_t handle, int axis)
{
    return run_axis("DisableAxisJoystick_QTX", handle, axis, sim_args(handle, axis), [](vdx_axis_t& a) {
        a.joystick = 0;
        return SIM_QTX_OK;
    });
}

SIM_EXPORT int EnablePositionReports_QTX(std::int64_t handle)
{
    return command("EnablePositionReports_QTX", handle, [] { vdx.reports = 1; });
}

SIM_EXPORT int DisablePositionReports_QTX(std::int64_t handle)
{
    return command("DisablePositionReports_QTX", handle, [] { vdx.reports = 0; });
}

SIM_EXPORT int SetPositionReport_QTX(std::int64_t handle, int axis, std::uint8_t on)
{
    return set_axis("SetPositionReport_QTX", handle, axis, on,
                    [](vdx_axis_t& a, std::uint8_t v) { a.position_report = v; });
}

SIM_EXPORT int FindHome_QTX(std::int64_t handle, int axis)
{
    return run_axis("FindHome_QTX", handle, axis, sim_args(handle, axis), [](vdx_axis_t& a) {
        a.find_home();
        return SIM_QTX_OK;
    });
}

// The entries that read one field of an axis.
#define QTX_AXIS_FIELD(entry, type, field)                                                                   \
    SIM_EXPORT int entry##_QTX(std::int64_t handle, int axis, type* out)                                     \
    {                                                                                                        \
        return get_axis(#entry "_QTX", handle, axis, out, [](vdx_axis_t& a) { return a.field; });            \
    }
// GetPosition and GetCommandedPosition both read the commanded field; only GetActualPosition reads
// actual.
QTX_AXIS_FIELD(GetIsJoystickEnabled, std::uint8_t, joystick)
QTX_AXIS_FIELD(GetHomeState, std::uint8_t, homed)
QTX_AXIS_FIELD(GetHomeType, int, home_type)
QTX_AXIS_FIELD(GetLabel, char, label)
QTX_AXIS_FIELD(GetNodeId, int, node)
QTX_AXIS_FIELD(GetPitch, double, pitch)
QTX_AXIS_FIELD(GetTravelZero, double, travel_zero)
QTX_AXIS_FIELD(GetTravelMin, double, travel_min)
QTX_AXIS_FIELD(GetTravelMax, double, travel_max)
QTX_AXIS_FIELD(GetAcceleration, int, accel)
QTX_AXIS_FIELD(GetVelocity, int, velocity)
QTX_AXIS_FIELD(GetAxisError, int, error)
QTX_AXIS_FIELD(GetPosition, double, commanded)
QTX_AXIS_FIELD(GetCommandedPosition, double, commanded)
QTX_AXIS_FIELD(GetActualPosition, double, actual)
QTX_AXIS_FIELD(GetSupportsExternalClosedLoop, std::uint8_t, ext_supported)
QTX_AXIS_FIELD(GetExternalClosedLoopEnabled, std::uint8_t, ext_enabled)
QTX_AXIS_FIELD(GetExternalClosedLoopAmplifierFault, std::uint8_t, ext_amp_fault)
#undef QTX_AXIS_FIELD

SIM_EXPORT int SetAcceleration_QTX(std::int64_t handle, int axis, double accel)
{
    return set_axis("SetAcceleration_QTX", handle, axis, accel,
                    [](vdx_axis_t& a, double v) { a.accel = saturated(v); });
}

SIM_EXPORT int SetVelocity_QTX(std::int64_t handle, int axis, double velocity)
{
    return set_axis("SetVelocity_QTX", handle, axis, velocity,
                    [](vdx_axis_t& a, double v) { a.velocity = saturated(v); });
}

SIM_EXPORT int SetMoveMode_QTX(std::int64_t handle, int axis, std::uint16_t mode)
{
    return set_axis("SetMoveMode_QTX", handle, axis, mode,
                    [](vdx_axis_t& a, std::uint16_t v) { a.mode = v; });
}

SIM_EXPORT int GetAxisStatus_QTX(std::int64_t handle, int axis, int* status)
{
    // Each status read calls next_status rather than reading a stored field.
    return get_axis("GetAxisStatus_QTX", handle, axis, status, [](vdx_axis_t& a) { return a.next_status(); });
}

// A target in counts in absolute mode (1), a distance in relative mode.
SIM_EXPORT int Move_QTX(std::int64_t handle, int axis, double counts)
{
    return run_axis("Move_QTX", handle, axis, sim_args(handle, axis, counts), [&](vdx_axis_t& a) {
        // A move is refused while the axis's joystick is enabled.
        if (a.joystick != 0)
            return SIM_QTX_JOYSTICK_ON;
        // With mode 1 the commanded position becomes counts; otherwise counts is added. For
        // example, commanded 100 and counts 50 give 150 in relative mode and 50 in absolute mode.
        a.commanded = a.mode == 1 ? counts : a.commanded + counts;
        a.start_move();
        return SIM_QTX_OK;
    });
}

SIM_EXPORT int RegisterCanEvents_QTX(std::int64_t handle, mc_qtx_pdo_callback_t pdo,
                                     mc_qtx_emcy_callback_t emcy)
{
    // Uses flag_answer, so it answers 1 when the callbacks were stored and 0 on a closed handle or
    // any fault, and never changes last_error.
    return flag_answer("RegisterCanEvents_QTX", sim_args(handle), [&] {
        if (!vdx.is_open(handle))
            return false;
        vdx.pdo = pdo;
        vdx.emcy = emcy;
        return true;
    });
}

SIM_EXPORT int UnregisterCanEvents_QTX(std::int64_t handle)
{
    return command("UnregisterCanEvents_QTX", handle, [] {
        vdx.pdo = nullptr;
        vdx.emcy = nullptr;
    });
}

SIM_EXPORT int DmiReset_QTX(std::int64_t handle)
{
    return command("DmiReset_QTX", handle, [] { vdx.dmi_status = 0; });
}

SIM_EXPORT int GetDmiStatus_QTX(std::int64_t handle, std::uint32_t* status)
{
    return get_value("GetDmiStatus_QTX", handle, status, [] { return vdx.dmi_status; });
}

SIM_EXPORT int GetDmiPosition_QTX(std::int64_t handle, int channel, std::int32_t* counts)
{
    return run_open("GetDmiPosition_QTX", handle, sim_args(handle, channel), [&] {
        if (counts == nullptr)
            return SIM_QTX_BAD_ARGUMENT;
        *counts = vdx.dmi_position[channel];
        return SIM_QTX_OK;
    });
}

SIM_EXPORT int GetDmiPreset_QTX(std::int64_t handle, int channel, std::int32_t* preset)
{
    return run_open("GetDmiPreset_QTX", handle, sim_args(handle, channel), [&] {
        if (preset == nullptr)
            return SIM_QTX_BAD_ARGUMENT;
        *preset = vdx.dmi_preset[channel];
        return SIM_QTX_OK;
    });
}

// A preset sets the channel's reading to its value.
SIM_EXPORT int SetDmiPreset_QTX(std::int64_t handle, int channel, std::int32_t preset)
{
    return run_open("SetDmiPreset_QTX", handle, sim_args(handle, channel, preset), [&] {
        vdx.dmi_preset[channel] = preset;
        // Setting a preset also overwrites the channel's current reading with the same value.
        vdx.dmi_position[channel] = preset;
        return SIM_QTX_OK;
    });
}

SIM_EXPORT int SetDmiCaptureTrigger_QTX(std::int64_t handle, int trigger)
{
    return run_open("SetDmiCaptureTrigger_QTX", handle, sim_args(handle, trigger), [&] {
        vdx.dmi_trigger = trigger;
        return SIM_QTX_OK;
    });
}

SIM_EXPORT int GetIsDmiBufferReady_QTX(std::int64_t handle, std::uint8_t* ready)
{
    // The buffer counts as ready whenever it holds at least one sample.
    return get_value("GetIsDmiBufferReady_QTX", handle, ready, [] { return !vdx.dmi_buffer.empty(); });
}

SIM_EXPORT int GetDmiCaptureBufferSize_QTX(std::int64_t handle, int* size)
{
    return get_value("GetDmiCaptureBufferSize_QTX", handle, size, [] { return vdx.dmi_buffer.size(); });
}

// Copies up to size samples; *count is how many.
SIM_EXPORT int GetDmiCaptureBuffer_QTX(std::int64_t handle, std::int32_t* buffer, int size, int* count)
{
    return run_open("GetDmiCaptureBuffer_QTX", handle, sim_args(handle, size), [&] {
        if (buffer == nullptr || count == nullptr || size < 0)
            return SIM_QTX_BAD_ARGUMENT;
        // Copies at most size samples. For example, size 3 with 5 samples buffered copies 3 and
        // sets *count to 3; size 0 copies nothing.
        std::size_t n = std::min(static_cast<std::size_t>(size), vdx.dmi_buffer.size());
        std::copy_n(vdx.dmi_buffer.begin(), n, buffer);
        *count = static_cast<int>(n);
        return SIM_QTX_OK;
    });
}

SIM_EXPORT int SetExternalClosedLoopEnabled_QTX(std::int64_t handle, int axis, std::uint8_t on)
{
    return set_axis("SetExternalClosedLoopEnabled_QTX", handle, axis, on,
                    [](vdx_axis_t& a, std::uint8_t v) { a.ext_enabled = v; });
}

SIM_EXPORT int SetAlignViewIndicator_QTX(std::int64_t handle, std::uint8_t indicator)
{
    return run_open("SetAlignViewIndicator_QTX", handle, sim_args(handle, indicator), [&] {
        vdx.align_view = indicator;
        return SIM_QTX_OK;
    });
}

// Each entry has the type that the binding calls it by.
#define QTX_SAME_TYPE(name, group, result, parameters)                                                       \
    static_assert(std::is_same_v<decltype(&name##_QTX), mc_qtx_##name##_fn>, #name "_QTX");
// Fails the build if any exported entry's signature differs from the function-pointer type the
// binding uses for it.
MC_QTX_ENTRY_LIST(QTX_SAME_TYPE)
#undef QTX_SAME_TYPE

SIM_EXPORT const sim_vdx_control_t* sim_vdx_control(void)
{
    // The initialisers must follow the field order of sim_vdx_control_t: size, event push, event
    // count, error text, then the PDO and EMCY deliverers.
    static const sim_vdx_control_t control = {
        sizeof(sim_vdx_control_t),
        [](std::int32_t code) {
            std::lock_guard<std::mutex> hold(lock);
            vdx.events.push_back(code);
            return std::int32_t{SIM_CONTROL_OK};
        },
        [] {
            std::lock_guard<std::mutex> hold(lock);
            return static_cast<std::int32_t>(vdx.events.size());
        },
        [](const char* text) {
            std::lock_guard<std::mutex> hold(lock);
            // A null text records that no error text is set and stores an empty string.
            vdx.error_text_set = text != nullptr;
            vdx.error_text = text == nullptr ? "" : text;
            return std::int32_t{SIM_CONTROL_OK};
        },
        can_pdo,
        can_emcy,
    };
    return &control;
}

SIM_STAND_IN_EXPORTS(stand_in)
