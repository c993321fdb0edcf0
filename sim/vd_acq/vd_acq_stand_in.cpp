// The stand-in for the acquisition library "VdAcq.dll": a simulated
// acquisition system of devices, their inputs (cameras) and the inputs'
// modes, each level with a table of parameters, and a camera that produces
// frames. The scenario keys are listed in sim/vd_acq_stand_in.h.
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "acquisition/acq_blocks.h"
#include "sim/stand_in.h"

namespace {

// The library's error codes that the stand-in reports itself.
enum : int { VD_ERR_INPUT_OPEN = 4, VD_ERR_CLOSED = 6, VD_ERR_PARAMETER = 12, VD_ERR_TIMEOUT = 16 };

// A key in failing makes queries and device sets fail with the parameter error, even when a value
// exists. Setting a number for the key through the scenario removes it from failing.
struct Params {
    std::map<std::string, double> values;
    std::map<std::string, bool> failing;
};

// A mode with null_name ends the name walk at itself and is skipped by the name-to-id lookup. An
// id of 0 can never be selected, because index_of_id never matches 0.
struct Mode {
    std::string name;
    bool null_name = false;
    int id = 0;
    Params params;
};

// mode_count -1 means the list size is used. A count set apart from the list can be larger or
// smaller, and the walks and lookups stop at whichever is smaller. current_mode -1 means no mode
// is chosen.
struct Input {
    std::string name;
    bool null_name = false;
    int id = 0;
    Params params;
    std::vector<Mode> modes;
    int mode_count = -1;
    int current_mode = -1;
};

// input_count and current_input follow the same rules as the counts and current indexes of Input.
struct Device {
    std::string name;
    bool null_name = false;
    int id = 0;
    Params params;
    std::vector<Input> inputs;
    int input_count = -1;
    int current_input = -1;
};

// The whole simulated state in one value. Scenario keys and entry points both change it, and
// reset_system replaces it wholesale.
struct System {
    std::vector<Device> devices;
    int device_count = -1;
    int current = -1;
    // What GetLastAcqError reports. Failing calls and faults set it, and no successful call clears
    // it.
    int last_error = 0;
    bool open = false;
    bool running = false;
    // Cursors of the first/next name walks.
    int next_device = 0;
    int next_input = 0;
    int next_mode = 0;
    // A constant pixel value, or -1 for a ramp.
    long long pattern = -1;
    // ReadDevice takes one code per read on an open device; a 0 lets that read go through.
    std::deque<int> grab_errors;
    // Counts the reads without a frame number, and starts the ramp of each such frame.
    int frames = 0;
};

System sys;

// Fills the gap with default elements, so a key can name index 5 before 0 to 4 exist. Those
// elements get an empty name and id 0, so they cannot be selected.
template <class T> T& grow(std::vector<T>& list, std::size_t index)
{
    if (list.size() <= index)
        list.resize(index + 1);
    return list[index];
}

// The whole text must parse as a number, so "12x" and "" both fail.
bool number(const std::string& text, double* value)
{
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0';
}

// "name", "id", "param.KEY" of one level; false for another item.
template <class Level> std::int32_t set_level(Level& level, const std::string& item, const std::string& value)
{
    double v = 0;
    if (item == "name") {
        // The value "(null)" makes the name walk give null at this level.
        level.null_name = value == "(null)";
        level.name = level.null_name ? "" : value;
        return SIM_CONTROL_OK;
    }
    if (item.rfind("param.", 0) == 0) {
        std::string key = item.substr(6);
        // "fail" marks the key as failing and keeps any value it had. A number clears the mark and
        // stores the value, as in "param.DATA RESOLUTION" = "12".
        if (value == "fail") {
            level.params.failing[key] = true;
            return SIM_CONTROL_OK;
        }
        if (!number(value, &v))
            return SIM_CONTROL_BAD_VALUE;
        level.params.failing.erase(key);
        level.params.values[key] = v;
        return SIM_CONTROL_OK;
    }
    // Any other item must be numeric before it is matched, so an unknown item with a non-numeric
    // value reports BAD_VALUE rather than UNKNOWN.
    if (!number(value, &v))
        return SIM_CONTROL_BAD_VALUE;
    if (item == "id") {
        // The double is truncated, so "3.7" stores 3.
        level.id = static_cast<int>(v);
        return SIM_CONTROL_OK;
    }
    return SIM_CONTROL_UNKNOWN;
}

// Reads "<index>." off the front of rest.
bool take_index(std::string& rest, std::size_t* index)
{
    char* end = nullptr;
    // Accepts indexes 0 to 63 that are followed by a dot. "2.name" gives index 2 and leaves "name"
    // in rest.
    unsigned long n = std::strtoul(rest.c_str(), &end, 10);
    if (end == rest.c_str() || *end != '.' || n > 63)
        return false;
    *index = n;
    rest = end + 1;
    return true;
}

std::int32_t set_count(int* count, const std::string& value)
{
    double v = 0;
    if (!number(value, &v))
        return SIM_CONTROL_BAD_VALUE;
    *count = static_cast<int>(v);
    return SIM_CONTROL_OK;
}

std::int32_t set_item(const std::string& key, const std::string& value)
{
    double v = 0;
    if (key == "devices.count")
        return set_count(&sys.device_count, value);
    if (key == "last_error")
        return set_count(&sys.last_error, value);
    if (key == "frame.pattern") {
        if (value == "ramp") {
            sys.pattern = -1;
            return SIM_CONTROL_OK;
        }
        if (!number(value, &v) || v < 0)
            return SIM_CONTROL_BAD_VALUE;
        sys.pattern = static_cast<long long>(v);
        return SIM_CONTROL_OK;
    }
    // A comma-separated list replaces the queue, and an empty value clears it. For example, "0,16"
    // lets the first read through and fails the second with 16.
    if (key == "frame.errors") {
        sys.grab_errors.clear();
        std::string rest = value;
        while (!rest.empty()) {
            std::size_t comma = rest.find(',');
            if (!number(rest.substr(0, comma), &v))
                return SIM_CONTROL_BAD_VALUE;
            sys.grab_errors.push_back(static_cast<int>(v));
            rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
        }
        return SIM_CONTROL_OK;
    }
    // Hierarchical keys such as "device.0.input.1.mode.2.param.X" descend one level at a time.
    // grow creates each level named on the way down.
    std::string rest = key;
    std::size_t d = 0;
    if (rest.rfind("device.", 0) != 0)
        return SIM_CONTROL_UNKNOWN;
    rest = rest.substr(7);
    if (!take_index(rest, &d))
        return SIM_CONTROL_UNKNOWN;
    Device& device = grow(sys.devices, d);
    // The count key of the level below is checked before the items of this level.
    if (rest == "inputs.count")
        return set_count(&device.input_count, value);
    if (rest.rfind("input.", 0) != 0)
        return set_level(device, rest, value);
    rest = rest.substr(6);
    std::size_t i = 0;
    if (!take_index(rest, &i))
        return SIM_CONTROL_UNKNOWN;
    Input& input = grow(device.inputs, i);
    if (rest == "modes.count")
        return set_count(&input.mode_count, value);
    if (rest.rfind("mode.", 0) != 0)
        return set_level(input, rest, value);
    rest = rest.substr(5);
    std::size_t m = 0;
    if (!take_index(rest, &m))
        return SIM_CONTROL_UNKNOWN;
    return set_level(grow(input.modes, m), rest, value);
}

void reset_system() { sys = System{}; }

sim_stand_in stand_in("VdAcq.dll", set_item, reset_system);

// An explicitly set count wins; otherwise the number of listed devices is used.
int device_count() { return sys.device_count >= 0 ? sys.device_count : static_cast<int>(sys.devices.size()); }

Device* current_device()
{
    // Null when no device is chosen or when the index lies outside the list.
    return sys.current >= 0 && sys.current < static_cast<int>(sys.devices.size()) ? &sys.devices[sys.current]
                                                                                  : nullptr;
}

Input* current_input()
{
    Device* d = current_device();
    if (d == nullptr || d->current_input < 0 || d->current_input >= static_cast<int>(d->inputs.size()))
        return nullptr;
    return &d->inputs[d->current_input];
}

Mode* current_mode()
{
    Input* in = current_input();
    if (in == nullptr || in->current_mode < 0 || in->current_mode >= static_cast<int>(in->modes.size()))
        return nullptr;
    return &in->modes[in->current_mode];
}

int input_count(const Device* d)
{
    if (d == nullptr)
        return 0;
    return d->input_count >= 0 ? d->input_count : static_cast<int>(d->inputs.size());
}

int mode_count(const Input* in)
{
    if (in == nullptr)
        return 0;
    return in->mode_count >= 0 ? in->mode_count : static_cast<int>(in->modes.size());
}

// What an injected fault turns a call into: 0 none, else the call fails
// (after setting the last error the fault names).
bool faulted(const sim_call_t& call)
{
    // TIMEOUT and ABORT_CODE set the last error, and NAK fails leaving it as it was. SHORT_REPLY
    // and NONE do not fail here; ReadDevice handles a short reply itself.
    switch (call.fault.kind) {
    case SIM_FAULT_TIMEOUT:
        sys.last_error = VD_ERR_TIMEOUT;
        return true;
    case SIM_FAULT_ABORT_CODE:
        sys.last_error = static_cast<int>(call.fault.value);
        return true;
    case SIM_FAULT_NAK:
        return true;
    default:
        return false;
    }
}

std::string hex(const void* block, std::size_t size)
{
    std::string text;
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
        // Two lowercase hex digits per byte, in memory order: the bytes 0x01 and 0xAB give "01ab".
        std::snprintf(two, sizeof two, "%02x", static_cast<const unsigned char*>(block)[i]);
        text += two;
    }
    return text;
}

std::string id_text(int id) { return std::to_string(id); }
std::string name_text(const char* name) { return name == nullptr ? "null" : name; }

// The name walks: first restarts the cursor, next goes on.
template <class List> const char* name_walk(const List& list, int count, int* cursor, bool first)
{
    // The cursor is one per level in sys and is shared by every device or input. Each call moves
    // it on, even past the end, and only a first call restarts it.
    if (first)
        *cursor = 0;
    int at = (*cursor)++;
    // The walk ends at the count, at the end of the list, or at an entry whose name is null.
    if (at >= count || at >= static_cast<int>(list.size()) || list[at].null_name)
        return nullptr;
    return list[at].name.c_str();
}

template <class List> int index_of_id(const List& list, int id)
{
    // An id of 0 never matches, and among equal ids the first one wins.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (id != 0 && list[i].id == id)
            return static_cast<int>(i);
    return -1;
}

template <class List> int id_of_name(const List& list, int count, const char* name)
{
    // Gives 0 for a null name, an unknown name, or a match beyond the count.
    if (name == nullptr)
        return 0;
    for (int i = 0; i < count && i < static_cast<int>(list.size()); ++i)
        if (!list[i].null_name && list[i].name == name)
            return list[i].id;
    return 0;
}

int query(const Params* params, const char* key, double* value)
{
    // A failing mark is checked before the stored values, so it overrides them.
    if (params == nullptr || key == nullptr || value == nullptr || params->failing.count(key) != 0) {
        sys.last_error = VD_ERR_PARAMETER;
        return 0;
    }
    auto it = params->values.find(key);
    if (it == params->values.end()) {
        sys.last_error = VD_ERR_PARAMETER;
        return 0;
    }
    *value = it->second;
    return 1;
}

double mode_value(const char* key, double fallback)
{
    // Without a current mode, every frame setting takes its fallback.
    Mode* m = current_mode();
    if (m == nullptr)
        return fallback;
    auto it = m->params.values.find(key);
    return it == m->params.values.end() ? fallback : it->second;
}

// Whole pixels of a common size, written as fast as memory takes them: a
// camera delivers its frames at that speed.
template <class T>
void fill_pixels(unsigned char* out, std::int64_t pixels, bool constant, std::uint64_t value, int frame,
                 std::uint64_t mask)
{
    if (constant) {
        // The same masked value goes into every pixel. memcpy writes the host's byte order, which
        // is why the caller uses this only on little-endian hosts.
        const T v = static_cast<T>(value & mask);
        for (std::int64_t i = 0; i < pixels; ++i)
            std::memcpy(out + i * sizeof(T), &v, sizeof(T));
        return;
    }
    // Pixel i gets (i + frame) & mask. With 8 bits and frame 3, pixel 254 gives 257 & 255 = 1.
    const std::uint64_t start = static_cast<std::uint64_t>(static_cast<std::int64_t>(frame));
    for (std::int64_t i = 0; i < pixels; ++i) {
        const T v = static_cast<T>((static_cast<std::uint64_t>(i) + start) & mask);
        std::memcpy(out + i * sizeof(T), &v, sizeof(T));
    }
}

// The camera's frame into the request's buffer: AOI width x height pixels
// (the mode's size without an AOI) of the mode's bytes per pixel, little
// endian. A ramp counts up along the rows and with every frame.
std::size_t deliver_frame(acq_read_t* request, std::int64_t limit)
{
    int bits = static_cast<int>(mode_value("DATA RESOLUTION", 8));
    // Resolutions outside 1 to 32 bits fall back to 8. bytes rounds up, so 12 bits take 2 bytes.
    if (bits < 1 || bits > 32)
        bits = 8;
    int bytes = (bits + 7) / 8;
    std::int64_t width = request->aoiWidth;
    std::int64_t height = request->aoiHeight;
    if (width <= 0 || height <= 0) {
        // Without an AOI, the width is MAX USER WIDTH / X DATA SCALE; for example, 1024 / 2 gives
        // 512.
        width = static_cast<std::int64_t>(mode_value("MAX USER WIDTH", 0) / mode_value("X DATA SCALE", 1));
        height = static_cast<std::int64_t>(mode_value("MAX USER HEIGHT", 0) / mode_value("Y DATA SCALE", 1));
    }
    // Returning 0 means nothing was delivered. Each side is capped at 32768 pixels.
    if (width <= 0 || height <= 0 || width > 1 << 15 || height > 1 << 15)
        return 0;
    // A numbered read takes the request's frame number; any other read advances the shared
    // counter.
    int frame = request->request == ACQ_READ_NUMBERED ? request->frame : ++sys.frames;
    // The mask keeps the low bits of each value: 12 bits give 0xFFF.
    std::uint64_t mask = bits >= 32 ? 0xFFFFFFFFull : (1ull << bits) - 1;
    auto* out = static_cast<unsigned char*>(request->buffer);
    // For example, 512 x 512 pixels at 2 bytes come to 524288 bytes. A short-reply limit cuts this
    // total.
    std::int64_t total = width * height * bytes;
    if (limit >= 0 && limit < total)
        total = limit;
    // The fast path needs a whole frame, a little-endian host, and pixels of 1, 2 or 4 bytes.
    // Pixels of 17 to 24 bits and cut frames take the byte loop below.
    if (total == width * height * bytes && std::endian::native == std::endian::little) {
        std::uint64_t constant = static_cast<std::uint64_t>(sys.pattern);
        switch (bytes) {
        case 1:
            fill_pixels<std::uint8_t>(out, width * height, sys.pattern >= 0, constant, frame, mask);
            return static_cast<std::size_t>(total);
        case 2:
            fill_pixels<std::uint16_t>(out, width * height, sys.pattern >= 0, constant, frame, mask);
            return static_cast<std::size_t>(total);
        case 4:
            fill_pixels<std::uint32_t>(out, width * height, sys.pattern >= 0, constant, frame, mask);
            return static_cast<std::size_t>(total);
        default:
            break;
        }
    }
    for (std::int64_t at = 0; at < total; ++at) {
        std::int64_t pixel = at / bytes;
        std::uint64_t value = sys.pattern >= 0 ? static_cast<std::uint64_t>(sys.pattern)
                                               : static_cast<std::uint64_t>(pixel + frame);
        value &= mask;
        // Writes each pixel's bytes low byte first: the value 0x123456 in 3 bytes becomes 56, 34,
        // 12.
        out[at] = static_cast<unsigned char>(value >> (8 * (at % bytes)));
    }
    return static_cast<std::size_t>(total);
}

} // namespace

SIM_EXPORT int InitDeviceMgr(const char* ini_file)
{
    sim_call_t call = stand_in.enter("InitDeviceMgr", name_text(ini_file));
    // Gives 1 unless a fault is injected; the INI file name is only logged.
    return stand_in.leave(call, faulted(call) ? 0 : 1);
}

SIM_EXPORT int FreeDeviceResources(void)
{
    sim_call_t call = stand_in.enter("FreeDeviceResources", "");
    // Gives 1 even when a fault is injected. Open and running are cleared, and the devices stay.
    sys.open = sys.running = false;
    return stand_in.leave(call, 1);
}

SIM_EXPORT int GetNumAcqDevices(void)
{
    sim_call_t call = stand_in.enter("GetNumAcqDevices", "");
    return stand_in.leave(call, faulted(call) ? 0 : device_count());
}

const char* device_name(const char* entry, bool first)
{
    sim_call_t call = stand_in.enter(entry, "");
    // A null name ends the walk, and the call is logged with result 1 only when a name is
    // returned.
    const char* name =
        faulted(call) ? nullptr : name_walk(sys.devices, device_count(), &sys.next_device, first);
    stand_in.leave(call, name != nullptr ? 1 : 0);
    return name;
}

SIM_EXPORT const char* GetFirstAcqDeviceName(void) { return device_name("GetFirstAcqDeviceName", true); }
SIM_EXPORT const char* GetNextAcqDeviceName(void) { return device_name("GetNextAcqDeviceName", false); }

SIM_EXPORT int GetAcqDeviceId(const char* name)
{
    sim_call_t call = stand_in.enter("GetAcqDeviceId", name_text(name));
    return stand_in.leave(call, faulted(call) ? 0 : id_of_name(sys.devices, device_count(), name));
}

SIM_EXPORT int SetCurrentAcqDevice(int id)
{
    sim_call_t call = stand_in.enter("SetCurrentAcqDevice", id_text(id));
    // On failure the current device stays as it was.
    int at = faulted(call) ? -1 : index_of_id(sys.devices, id);
    if (at >= 0)
        sys.current = at;
    return stand_in.leave(call, at >= 0 ? 1 : 0);
}

// Here 0 means success and 1 failure. A device, an input and a mode must all be current.
SIM_EXPORT int OpenDevice(void)
{
    sim_call_t call = stand_in.enter("OpenDevice", "");
    // A NAK fault gives 1 without setting the last error.
    if (faulted(call))
        return stand_in.leave(call, 1);
    if (current_mode() == nullptr) {
        sys.last_error = VD_ERR_INPUT_OPEN;
        return stand_in.leave(call, 1);
    }
    sys.open = true;
    return stand_in.leave(call, 0);
}

SIM_EXPORT int CloseDevice(void)
{
    sim_call_t call = stand_in.enter("CloseDevice", "");
    if (faulted(call))
        return stand_in.leave(call, 1);
    sys.open = sys.running = false;
    return stand_in.leave(call, 0);
}

SIM_EXPORT int ReadDevice(acq_read_t* request)
{
    sim_call_t call =
        stand_in.enter("ReadDevice", request == nullptr ? "null" : hex(request, sizeof *request));
    // A null request or buffer fails with the parameter error, whatever fault is pending.
    if (request == nullptr || request->buffer == nullptr) {
        sys.last_error = VD_ERR_PARAMETER;
        return stand_in.leave(call, 0);
    }
    // The limit is read before faulted(), which ignores this kind. Its value is the number of
    // bytes delivered.
    std::int64_t limit = call.fault.kind == SIM_FAULT_SHORT_REPLY ? call.fault.value : -1;
    if (faulted(call))
        return stand_in.leave(call, 0);
    if (!sys.open) {
        sys.last_error = VD_ERR_CLOSED;
        return stand_in.leave(call, 0);
    }
    // The open check comes first, so a read on a closed device leaves the error queue as it is.
    if (!sys.grab_errors.empty()) {
        int error = sys.grab_errors.front();
        sys.grab_errors.pop_front();
        if (error != 0) {
            sys.last_error = error;
            return stand_in.leave(call, 0);
        }
    }
    // Delivering nothing is a failure, unless the limit is 0 and an empty short reply is exactly
    // what was asked for.
    if (deliver_frame(request, limit) == 0 && limit != 0) {
        sys.last_error = VD_ERR_PARAMETER;
        return stand_in.leave(call, 0);
    }
    return stand_in.leave(call, 1);
}

SIM_EXPORT int AcquireStart(acq_start_t* request)
{
    sim_call_t call =
        stand_in.enter("AcquireStart", request == nullptr ? "null" : hex(request, sizeof *request));
    // A null request fails without setting the last error.
    if (request == nullptr || faulted(call))
        return stand_in.leave(call, 0);
    if (!sys.open) {
        sys.last_error = VD_ERR_CLOSED;
        return stand_in.leave(call, 0);
    }
    sys.running = true;
    return stand_in.leave(call, 1);
}

SIM_EXPORT int AcquireStop(void)
{
    sim_call_t call = stand_in.enter("AcquireStop", "");
    // Running is cleared even when the call is faulted.
    sys.running = false;
    return stand_in.leave(call, faulted(call) ? 0 : 1);
}

int level_query(const char* entry, const Params* params, const char* key, double* value)
{
    sim_call_t call = stand_in.enter(entry, name_text(key));
    if (faulted(call))
        return stand_in.leave(call, 0);
    // The key is logged. A fault returns 0 before any table is consulted.
    return stand_in.leave(call, query(params, key, value));
}

SIM_EXPORT int AcqDeviceQuery(const char* key, double* value)
{
    Device* d = current_device();
    // Without a current device, query() receives null params and reports the parameter error.
    return level_query("AcqDeviceQuery", d != nullptr ? &d->params : nullptr, key, value);
}

SIM_EXPORT int AcqInputDeviceQuery(const char* key, double* value)
{
    Input* in = current_input();
    return level_query("AcqInputDeviceQuery", in != nullptr ? &in->params : nullptr, key, value);
}

SIM_EXPORT int AcqInputModeQuery(const char* key, double* value)
{
    Mode* m = current_mode();
    return level_query("AcqInputModeQuery", m != nullptr ? &m->params : nullptr, key, value);
}

// The value as it arrived: a string for the path, the block's bytes for a
// graphics command, a number otherwise. A setting is kept in the device's
// table, where a later query finds it.
SIM_EXPORT int AcqDeviceSet(const char* key, const void* value)
{
    std::string k = name_text(key);
    std::string shown = "null";
    if (value != nullptr) {
        if (k == "CFG FILE PATH")
            shown = static_cast<const char*>(value);
        else if (k == "GRAPHICS COMMAND")
            shown = hex(value, sizeof(acq_graphics_cmd_t));
        else {
            char number[64];
            // Every other key's value is read as a double.
            std::snprintf(number, sizeof number, "%g", *static_cast<const double*>(value));
            shown = number;
        }
    }
    sim_call_t call = stand_in.enter("AcqDeviceSet", k + "," + shown);
    Device* d = current_device();
    if (faulted(call) || d == nullptr || key == nullptr || value == nullptr ||
        d->params.failing.count(k) != 0) {
        // A last error set by the fault is kept; any other failure sets the parameter error.
        sys.last_error = call.fault.kind == SIM_FAULT_NONE ? VD_ERR_PARAMETER : sys.last_error;
        return stand_in.leave(call, 0);
    }
    // The path and graphics commands are only logged, never stored.
    if (k != "CFG FILE PATH" && k != "GRAPHICS COMMAND")
        d->params.values[k] = *static_cast<const double*>(value);
    return stand_in.leave(call, 1);
}

SIM_EXPORT int GetLastAcqError(void)
{
    sim_call_t call = stand_in.enter("GetLastAcqError", "");
    // Under a fault this gives 0 rather than the stored error.
    return stand_in.leave(call, faulted(call) ? 0 : sys.last_error);
}

SIM_EXPORT int GetNumInputDevices(void)
{
    sim_call_t call = stand_in.enter("GetNumInputDevices", "");
    return stand_in.leave(call, faulted(call) ? 0 : input_count(current_device()));
}

const char* input_name(const char* entry, bool first)
{
    sim_call_t call = stand_in.enter(entry, "");
    Device* d = current_device();
    const char* name = faulted(call) || d == nullptr
                           ? nullptr
                           : name_walk(d->inputs, input_count(d), &sys.next_input, first);
    stand_in.leave(call, name != nullptr ? 1 : 0);
    return name;
}

SIM_EXPORT const char* GetFirstInputDeviceName(void) { return input_name("GetFirstInputDeviceName", true); }
SIM_EXPORT const char* GetNextInputDeviceName(void) { return input_name("GetNextInputDeviceName", false); }

SIM_EXPORT int GetInputDeviceId(const char* name)
{
    sim_call_t call = stand_in.enter("GetInputDeviceId", name_text(name));
    Device* d = current_device();
    return stand_in.leave(call,
                          faulted(call) || d == nullptr ? 0 : id_of_name(d->inputs, input_count(d), name));
}

SIM_EXPORT int SetCurrentInputDevice(int id)
{
    sim_call_t call = stand_in.enter("SetCurrentInputDevice", id_text(id));
    Device* d = current_device();
    // With no current device, or an unknown or zero id, the current input stays as it was.
    int at = faulted(call) || d == nullptr ? -1 : index_of_id(d->inputs, id);
    if (at >= 0)
        d->current_input = at;
    return stand_in.leave(call, at >= 0 ? 1 : 0);
}

SIM_EXPORT int GetCurrentInputDevice(void)
{
    sim_call_t call = stand_in.enter("GetCurrentInputDevice", "");
    Input* in = current_input();
    // Without a current input the result is 0, even when a fault is injected.
    return stand_in.leave(call, in == nullptr || faulted(call) ? 0 : in->id);
}

SIM_EXPORT int AcqInputDeviceSet(const char* key, const void*)
{
    sim_call_t call = stand_in.enter("AcqInputDeviceSet", name_text(key));
    // Always fails and sets the last error to 26. The key is logged and the value is ignored.
    sys.last_error = 26;
    return stand_in.leave(call, 0);
}

SIM_EXPORT int GetNumInputModes(void)
{
    sim_call_t call = stand_in.enter("GetNumInputModes", "");
    // Counts the modes of the current input; with no current input the count is 0.
    return stand_in.leave(call, faulted(call) ? 0 : mode_count(current_input()));
}

const char* mode_name(const char* entry, bool first)
{
    sim_call_t call = stand_in.enter(entry, "");
    Input* in = current_input();
    const char* name = faulted(call) || in == nullptr
                           ? nullptr
                           : name_walk(in->modes, mode_count(in), &sys.next_mode, first);
    stand_in.leave(call, name != nullptr ? 1 : 0);
    return name;
}

SIM_EXPORT const char* GetFirstInputModeName(void) { return mode_name("GetFirstInputModeName", true); }
// The variant built with VD_ACQ_WITHOUT_NEXT_MODE_NAME lacks this entry
// point, as a damaged or outdated library would.
#ifndef VD_ACQ_WITHOUT_NEXT_MODE_NAME
SIM_EXPORT const char* GetNextInputModeName(void) { return mode_name("GetNextInputModeName", false); }
#endif

SIM_EXPORT int GetInputModeId(const char* name)
{
    sim_call_t call = stand_in.enter("GetInputModeId", name_text(name));
    Input* in = current_input();
    return stand_in.leave(call,
                          faulted(call) || in == nullptr ? 0 : id_of_name(in->modes, mode_count(in), name));
}

SIM_EXPORT int SetCurrentInputMode(int id)
{
    sim_call_t call = stand_in.enter("SetCurrentInputMode", id_text(id));
    Input* in = current_input();
    // With no current input, or an unknown or zero id, the current mode stays as it was.
    int at = faulted(call) || in == nullptr ? -1 : index_of_id(in->modes, id);
    if (at >= 0)
        in->current_mode = at;
    return stand_in.leave(call, at >= 0 ? 1 : 0);
}

SIM_EXPORT int GetCurrentInputMode(void)
{
    sim_call_t call = stand_in.enter("GetCurrentInputMode", "");
    Mode* m = current_mode();
    // Without a current mode the result is 0.
    return stand_in.leave(call, m == nullptr || faulted(call) ? 0 : m->id);
}

SIM_EXPORT int AcqInputModeSet(const char* key, const void*)
{
    sim_call_t call = stand_in.enter("AcqInputModeSet", name_text(key));
    // Like AcqInputDeviceSet, this always fails with last error 26.
    sys.last_error = 26;
    return stand_in.leave(call, 0);
}

SIM_STAND_IN_EXPORTS(stand_in)
