// The frame-grabber layer's calls of the acquisition library, its failure
// reports and the module's one start block.
#include <mutex>

#include "acquisition/acq_mgr.h"
#include "acquisition/fg_internal.h"
#include "base/hooks.h"
#include "instrument/light/agc.h"
#include "platform/state_reset.h"

namespace {

// The library reads the start block as the last request left it, so every
// request changes only its own words; the lock keeps a start from the
// onboard-processing thread from mixing words with one from the caller's.
std::mutex start_lock;
acq_start_t start_block{};

void fg_layer_reset()
{
    std::lock_guard<std::mutex> hold(start_lock);
    start_block = acq_start_t{};
}

[[maybe_unused]] const bool fg_layer_registered =
    pf_state_register("frame-grabber layer", fg_layer_reset, PF_STATE_SETTINGS);

int query(vd_entry_t entry, const char* key, double* value)
{
    if (!pl_internal::library_bound())
        return 0;
    return vd_entry<vd_query_fn>(entry)(key, value);
}

} // namespace

namespace pl_internal {

bool library_bound() { return u_entry_is_bound(&vd_acq_library); }

int device_query(const char* key, double* value) { return query(VD_ACQ_DEVICE_QUERY, key, value); }
int input_query(const char* key, double* value) { return query(VD_ACQ_INPUT_DEVICE_QUERY, key, value); }
int mode_query(const char* key, double* value) { return query(VD_ACQ_INPUT_MODE_QUERY, key, value); }

double mode_value(const char* key, double fallback)
{
    double value = 0;
    return mode_query(key, &value) != 0 ? value : fallback;
}

int device_set(const char* key, double value)
{
    if (!library_bound())
        return 0;
    return vd_entry<vd_set_fn>(VD_ACQ_DEVICE_SET)(key, &value);
}

void acquire_stop()
{
    if (library_bound())
        vd_entry<vd_call_fn>(VD_ACQUIRE_STOP)();
}

int start_live()
{
    std::lock_guard<std::mutex> hold(start_lock);
    start_block.request = ACQ_START_LIVE;
    return library_bound() ? vd_entry<vd_start_fn>(VD_ACQUIRE_START)(&start_block) : 0;
}

int start_frames(std::int32_t request, int count, int value, const wn_window_t* aoi)
{
    std::lock_guard<std::mutex> hold(start_lock);
    start_block.request = request;
    start_block.reserved0 = 0;
    start_block.count = count;
    start_block.value = value;
    if (aoi != nullptr) {
        start_block.aoiX = aoi->x;
        start_block.aoiY = aoi->y;
        start_block.aoiWidth = aoi->width;
        start_block.aoiHeight = aoi->height;
    }
    return library_bound() ? vd_entry<vd_start_fn>(VD_ACQUIRE_START)(&start_block) : 0;
}

acq_start_t last_start()
{
    std::lock_guard<std::mutex> hold(start_lock);
    return start_block;
}

err_code_t library_error()
{
    err_code_t e = acq_report_error();
    return e != 0 ? e : ERR_INVALID_PARAM;
}

err_code_t report(const char* name, err_code_t e)
{
    u_print_time_msg("%s: %s\n", name, err_name(e));
    return e;
}

err_code_t agc_stop(sysinfo_t* si) { return can_agc_stop(si); }

// A suspension that fails leaves the gain control as it was; the device
// change goes on, and the resume gives the count back.
void agc_suspend(sysinfo_t* si) { can_agc_suspend(si, true); }
void agc_resume(sysinfo_t* si) { can_agc_suspend(si, false); }

} // namespace pl_internal
