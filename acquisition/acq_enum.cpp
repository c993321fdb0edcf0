// The enumeration of acquisition devices, their input devices (cameras)
// and the primary camera's modes into the acquisition fields of a record.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "acquisition/acq_mgr.h"
#include "base/hooks.h"
#include "config/sysinfo.h"

namespace {

// Prints the step and the message with a time stamp and hands the code back unchanged, so a caller
// can report and return in one statement.
err_code_t fail(const char* step, const char* what, err_code_t e)
{
    u_print_time_msg("%s: %s\n", step, what);
    return e;
}

// The index only picks between the two entries and is not passed on. Names therefore come back in
// the order of the calls, and callers ask for 0, 1, 2 in turn.
const char* name_at(int index, vd_entry_t first, vd_entry_t next)
{
    return vd_entry<vd_name_fn>(index == 0 ? first : next)();
}

// A nonzero answer from the selection entry counts as success.
bool select(vd_entry_t entry, int id) { return vd_entry<vd_select_fn>(entry)(id) != 0; }

// A nonzero answer counts as the key being answered; callers keep their own default otherwise.
bool enum_query(vd_entry_t entry, const char* key, double* value)
{
    return vd_entry<vd_query_fn>(entry)(key, value) != 0;
}

// The values of the current mode that the per-mode tables keep. Failed
// queries leave their defaults: scale 1, 8 bits, integration 1000 / rate (0
// without a rate), size and rate 0.
void read_mode(acq_info_t& a, int slot)
{
    // A NaN or infinite rate is stored as 0, which also makes the integration fallback below 0.
    double rate = 0;
    if (!enum_query(VD_ACQ_INPUT_MODE_QUERY, "DATA RATE", &rate) || !std::isfinite(rate))
        rate = 0;
    a.modeRate[slot] = rate;

    double width = 0;
    double height = 0;
    double xscale = 1;
    double yscale = 1;
    enum_query(VD_ACQ_INPUT_MODE_QUERY, "MAX USER WIDTH", &width);
    enum_query(VD_ACQ_INPUT_MODE_QUERY, "MAX USER HEIGHT", &height);
    // A scale of 0 or less would make no size at all: it counts as 1.
    if (!enum_query(VD_ACQ_INPUT_MODE_QUERY, "X DATA SCALE", &xscale) || !(xscale > 0))
        xscale = 1;
    if (!enum_query(VD_ACQ_INPUT_MODE_QUERY, "Y DATA SCALE", &yscale) || !(yscale > 0))
        yscale = 1;
    // For example, a maximum width of 1280 with an X scale of 2 gives 640; acq_to_int16 truncates
    // and bounds to the int16 range.
    a.modeSize[slot] = {acq_to_int16(width / xscale), acq_to_int16(height / yscale)};

    double bits = 0;
    if (!enum_query(VD_ACQ_INPUT_MODE_QUERY, "DATA RESOLUTION", &bits) || !(bits > 0))
        bits = 8;
    // Bits are capped at 64, and bytes per pixel round up: 12 bits give (12 + 7) / 8 = 2, and 8
    // bits give 1.
    a.modeBits[slot] = std::min(acq_to_int16(bits), std::int16_t{64});
    a.modeBytesPerPixel[slot] = (a.modeBits[slot] + 7) / 8;

    double integration = 0;
    if (!enum_query(VD_ACQ_INPUT_MODE_QUERY, "MEAS INTEGRATION PERIOD", &integration))
        integration = rate > 0 ? 1000.0 / rate : 0;
    a.modeIntegMs[slot] = acq_to_int32(integration);
}

// The device whose input table holds the input, -1 when none does.
int device_of_input(const acq_info_t& a, int input)
{
    for (int d = 0; d < a.acqDevCount; ++d)
        for (int i = 0; i < ACQ_INPUTS_PER_DEVICE; ++i)
            if (a.acqInputIds[d][i] == input)
                return d;
    return -1;
}

// Records only the secondary camera's first mode id; the per-mode tables stay the primary
// camera's. Selecting the secondary device and input changes the library's current selection,
// which acq_mgrinit selects again afterwards.
err_code_t read_secondary_mode(acq_info_t& a)
{
    const char* step = "acq_getinputmodes";
    int device = device_of_input(a, a.acqSecondaryInput);
    // Device 0 is not selected again, because acq_getinputmodes has just made acqCurDevice, the
    // first device's id, current. When the input is found in no device table, -1 also skips the
    // selection.
    if (device > 0 && !select(VD_SET_CURRENT_ACQ_DEVICE, a.acqDevIds[device]))
        return fail(step, "Cannot select the current acquisition device", ERR_ACQ_INVALID_DEVICE);
    if (!select(VD_SET_CURRENT_INPUT_DEVICE, a.acqSecondaryInput))
        return fail(step, "Cannot set selected input device", ERR_ACQ_INVALID_DEVICE);
    // No modes, or no name for the first one, is not an error: the secondary count stays at the 0
    // that acq_getinputmodes wrote.
    if (vd_entry<vd_call_fn>(VD_GET_NUM_INPUT_MODES)() < 1)
        return 0;
    const char* name = name_at(0, VD_GET_FIRST_INPUT_MODE_NAME, VD_GET_NEXT_INPUT_MODE_NAME);
    if (name == nullptr)
        return 0;
    int id = vd_entry<vd_id_of_fn>(VD_GET_INPUT_MODE_ID)(name);
    if (id == 0)
        return fail(step, "Cannot obtain mode ID", ERR_ACQ_INVALID_DEVICE);
    if (!select(VD_SET_CURRENT_INPUT_MODE, id))
        return fail(step, "Cannot set selected input mode", ERR_ACQ_INVALID_DEVICE);
    a.acqSecondaryModeId = id;
    a.acqSecondaryModeCount = 1;
    return 0;
}

} // namespace

// acqDevCount stays 0 until every id has been read, so a failure part-way leaves the count at 0
// even when some ids are already set.
err_code_t acq_getdevices(sysinfo_t* si)
{
    acq_info_t& a = si->acqInfo;
    a.acqCurDevice = 0;
    a.acqDevCount = 0;
    std::memset(a.acqDevIds, 0, sizeof a.acqDevIds);
    // A larger count from the library is cut to the table size, and only that many names are
    // walked.
    int count = std::min(vd_entry<vd_call_fn>(VD_GET_NUM_ACQ_DEVICES)(), ACQ_MAX_DEVICES);
    if (count < 1)
        return fail("acq_getdevices", "no acquisition devices", ERR_ACQ_INIT_DEV);
    for (int d = 0; d < count; ++d) {
        const char* name = name_at(d, VD_GET_FIRST_ACQ_DEVICE_NAME, VD_GET_NEXT_ACQ_DEVICE_NAME);
        if (name == nullptr)
            return fail("acq_getdevices", "specified device does not exist", ERR_ACQ_INIT_DEV);
        a.acqDevIds[d] = vd_entry<vd_id_of_fn>(VD_GET_ACQ_DEVICE_ID)(name);
        if (a.acqDevIds[d] == 0)
            return fail("acq_getdevices", "cannot retrieve specified device ID", ERR_ACQ_INIT_DEV);
    }
    a.acqCurDevice = a.acqDevIds[0];
    a.acqDevCount = count;
    return 0;
}

// Needs acq_getdevices first, because it reads acqDevCount and acqDevIds. A missing input name
// leaves a 0 slot; an id of 0 for a present name is an error.
err_code_t acq_getinputdev(sysinfo_t* si)
{
    const char* step = "acq_getinputdev";
    acq_info_t& a = si->acqInfo;
    a.acqPrimaryInput = a.acqSecondaryInput = 0;
    a.acqInputCount = 0;
    std::memset(a.acqInputIds, 0, sizeof a.acqInputIds);
    if (a.acqDevCount < 1)
        return fail(step, "no acquisition devices", ERR_ACQ_INIT_DEV);
    for (int d = 0; d < a.acqDevCount; ++d) {
        if (!select(VD_SET_CURRENT_ACQ_DEVICE, a.acqDevIds[d]))
            return fail(step, "cannot set selected acquisition device", ERR_ACQ_INVALID_DEVICE);
        int count = vd_entry<vd_call_fn>(VD_GET_NUM_INPUT_DEVICES)();
        if (count < 1)
            return fail(step, "no valid input devices", ERR_ACQ_INVALID_DEVICE);
        // The table holds three inputs of a device; further ones are not used.
        count = std::min(count, ACQ_INPUTS_PER_DEVICE);
        for (int i = 0; i < count; ++i) {
            const char* name = name_at(i, VD_GET_FIRST_INPUT_DEVICE_NAME, VD_GET_NEXT_INPUT_DEVICE_NAME);
            if (name == nullptr)
                continue;
            a.acqInputIds[d][i] = vd_entry<vd_id_of_fn>(VD_GET_INPUT_DEVICE_ID)(name);
            if (a.acqInputIds[d][i] == 0)
                return fail(step, "cannot set selected input device", ERR_ACQ_INVALID_DEVICE);
        }
    }
    // The second pass runs over input index first and device second. With two devices of two
    // inputs each, the order is [0][0], [1][0], [0][1], [1][1]. The first nonzero id becomes the
    // primary camera, the second the secondary, and every nonzero id is counted. Rows of unused
    // devices are 0 from the memset.
    for (int i = 0; i < ACQ_INPUTS_PER_DEVICE; ++i)
        for (int d = 0; d < ACQ_MAX_DEVICES; ++d) {
            int id = a.acqInputIds[d][i];
            if (id == 0)
                continue;
            if (a.acqInputCount == 0)
                a.acqPrimaryInput = id;
            else if (a.acqInputCount == 1)
                a.acqSecondaryInput = id;
            ++a.acqInputCount;
        }
    return 0;
}

// Needs both earlier steps. Each named mode is made current before read_mode, so the queries
// answer for that mode.
err_code_t acq_getinputmodes(sysinfo_t* si)
{
    const char* step = "acq_getinputmodes";
    acq_info_t& a = si->acqInfo;
    std::memset(a.acqPrimaryModeIds, 0, sizeof a.acqPrimaryModeIds);
    a.acqPrimaryModeCount = 0;
    a.acqSecondaryModeId = 0;
    a.acqSecondaryModeCount = 0;
    if (a.acqPrimaryInput == 0)
        return fail(step, "no camera", ERR_ACQ_INIT_DEV);
    if (!select(VD_SET_CURRENT_ACQ_DEVICE, a.acqCurDevice))
        return fail(step, "Cannot select the current acquisition device", ERR_ACQ_INVALID_DEVICE);
    if (!select(VD_SET_CURRENT_INPUT_DEVICE, a.acqPrimaryInput))
        return fail(step, "Cannot set selected input device", ERR_ACQ_INVALID_DEVICE);
    int count = vd_entry<vd_call_fn>(VD_GET_NUM_INPUT_MODES)();
    if (count < 1)
        return fail(step, "No valid input modes", ERR_ACQ_INVALID_DEVICE);
    // Unlike devices and inputs, more modes than the tables hold is an error, not a truncation.
    if (count > ACQ_MAX_MODES)
        return fail(step, "Number of input modes exceeds maximum", ERR_ACQ_INVALID_DEVICE);
    for (int i = 0; i < count; ++i) {
        const char* name = name_at(i, VD_GET_FIRST_INPUT_MODE_NAME, VD_GET_NEXT_INPUT_MODE_NAME);
        // A mode without a name is left out; the modes after it move up, in
        // the id list and the per-mode tables alike.
        if (name == nullptr)
            continue;
        int id = vd_entry<vd_id_of_fn>(VD_GET_INPUT_MODE_ID)(name);
        if (id == 0)
            return fail(step, "Cannot obtain mode ID", ERR_ACQ_INVALID_DEVICE);
        if (!select(VD_SET_CURRENT_INPUT_MODE, id))
            return fail(step, "Cannot set selected input mode", ERR_ACQ_INVALID_DEVICE);
        // The slot is the number of modes kept so far, so ids and per-mode values stay aligned
        // when a nameless mode is skipped.
        int slot = a.acqPrimaryModeCount;
        read_mode(a, slot);
        a.acqPrimaryModeIds[slot] = id;
        ++a.acqPrimaryModeCount;
    }
    if (a.acqPrimaryModeCount == 0)
        return fail(step, "No valid input modes", ERR_ACQ_INVALID_DEVICE);
    if (a.acqInputCount > 1) {
        err_code_t e = read_secondary_mode(a);
        if (e != 0)
            return e;
    }
    // The highest mode index, for example 3 modes give 2; the check above has already ruled out a
    // count of 0.
    a.maxCameraSel = static_cast<std::uint8_t>(a.acqPrimaryModeCount > 0 ? a.acqPrimaryModeCount - 1 : 0);
    double buffers = 0;
    // The device query goes to whichever device is current at this point, which is the secondary
    // camera's device when there is one.
    a.acqGrabBuffers =
        enum_query(VD_ACQ_DEVICE_QUERY, "GRAB DATA BUFFERS", &buffers) ? acq_to_int32(buffers) : 0;
    return 0;
}
