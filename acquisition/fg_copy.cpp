// The frame-grabber layer's frame copies, onboard processing, overlay
// graphics, gain and shutter.
#include <cmath>
#include <new>

#include "acquisition/acq_mgr.h"
#include "acquisition/fg_internal.h"
#include "acquisition/frame_grabber.h"
#include "base/hooks.h"
#include "config/sysinfo.h"
#include "instrument/can/can_ramp_node.h"
#include "platform/events.h"

using namespace pl_internal;

namespace {

// How long pl_copy_fb waits for the newest frame, in milliseconds.
constexpr std::int32_t COPY_TIMEOUT_MS = 1000;
// Word 0 of an overlay graphics command picks the command: GRAPHICS_RECT draws a rectangle
// (pl_graphics_rect) and GRAPHICS_MODE changes the overlay mode (pl_graphics_mode).
constexpr int GRAPHICS_RECT = 9;
constexpr int GRAPHICS_MODE = 10;
// How long the onboard-processing thread may take to end: one start request.
constexpr unsigned ONBOARD_STOP_BOUND_MS = 5000;
// The shutter as a light level: the limit of the camera, and the least
// shutter value that the camera takes.
constexpr int SHUTTER_LLC_LIMIT = 532;
// shutter_limit picks this limit only for CAMERA_DGFLY1024 and SHUTTER_LLC_LIMIT for every other
// camera type.
constexpr int SHUTTER_LLC_LIMIT_DGFLY1024 = 800;
// Floor for the shutter that pl_set_shutter_llc derives: with limit 532, level 531 gives 1 and
// level 532 gives 0, and both are raised to 2.
constexpr double SHUTTER_LLC_MIN = 2;

// Holds pl_copy_fb_mutex for one copy and gives it back on every way out.
class copy_turn {
  public:
    // Held only when the mutex exists and the wait returns 0. Before acquisition starts the mutex
    // is 0, so the turn is never held and pl_copy_fb refuses the copy. Otherwise copies through
    // pl_copy_fb run one at a time.
    copy_turn() : held_(pl_copy_fb_mutex != 0 && pf_wait_one(pl_copy_fb_mutex, PF_WAIT_FOREVER) == 0) {}
    ~copy_turn()
    {
        // The event is set only after a successful wait, so a refused turn never releases a mutex
        // it did not take.
        if (held_)
            pf_event_set(pl_copy_fb_mutex);
    }
    // Copying is deleted so that one wait leads to exactly one set.
    copy_turn(const copy_turn&) = delete;
    copy_turn& operator=(const copy_turn&) = delete;
    bool held() const { return held_; }

  private:
    // Fixed at construction; it records whether the destructor owes a release.
    bool held_;
};

// The bytes of one pixel as the library writes them: the open mode's own
// depth. The enumeration's table knows only the primary camera's modes and
// takes 8 bits where the query failed, while the library still writes the
// mode's real depth. 0: no mode is open, or the mode does not tell.
std::int64_t open_pixel_bytes(const sysinfo_t* si)
{
    // The bit depth turns into whole bytes by rounding up: 12 bits gives (12 + 7) / 8 = 2, 8 bits
    // gives 1 and 1 bit gives 1. A failed query, a closed mode, NaN (through !(bits >= 1)) or more
    // than 64 bits gives 0.
    double bits = 0;
    if (si->acqInfo.acqOpenMode == 0 || mode_query("DATA RESOLUTION", &bits) == 0 || !(bits >= 1) ||
        bits > 64)
        return 0;
    return (static_cast<std::int64_t>(bits) + 7) / 8;
}

// The block's frame must hold what the library writes for its window.
bool block_holds_frame(const fblk_t* block, std::int64_t pixel_bytes)
{
    // A block with no buffer or with an empty window cannot take any frame.
    if (block->matrix == nullptr || block->window.width <= 0 || block->window.height <= 0)
        return false;
    // The product is taken in 64 bits so the window size times the depth cannot overflow: 1024 ×
    // 768 × 2 = 1572864 bytes.
    std::int64_t need = std::int64_t{block->window.width} * block->window.height * pixel_bytes;
    // A block split into separate parts is measured by one part's size, and any other block by its
    // whole allocation.
    std::int64_t have = block->separate != 0 ? block->alloc_blocksize : block->alloc_size;
    return need <= have;
}

// One read into the block; the failure as the copies report it.
err_code_t read_frame(sysinfo_t* si, const char* name, fblk_t* block, std::int32_t request, int number,
                      std::int32_t timeout_ms)
{
    // The checks come in order (library bound, depth known, block big enough) so the library gets
    // the buffer only after the buffer is known to fit.
    if (!library_bound()) {
        u_print_time_msg("%s: DLL handle invalid\n", name);
        return ERR_ACQ_DEVICE_CLOSE;
    }
    const std::int64_t pixel_bytes = open_pixel_bytes(si);
    if (pixel_bytes == 0) {
        u_print_time_msg("%s: pixel depth of the open mode unknown\n", name);
        return ERR_ACQ_INVALID_MODE;
    }
    if (!block_holds_frame(block, pixel_bytes)) {
        u_print_time_msg("%s: frame block too small for the frame\n", name);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    // Value-initialized, so every read field not set below is zero.
    acq_read_t r{};
    r.request = request;
    r.frame = number;
    r.timeoutMs = timeout_ms;
    r.aoiX = block->window.x;
    r.aoiY = block->window.y;
    r.aoiWidth = block->window.width;
    r.aoiHeight = block->window.height;
    r.frameCount = 1;
    r.buffer = block->matrix;
    // The library's read returns nonzero on success.
    if (vd_entry<vd_read_fn>(VD_READ_DEVICE)(&r) != 0)
        return 0;
    u_print_time_msg("%s: error reading device\n", name);
    // A read that fails with no recorded error still returns ERR_ACQ_READ, so the caller never
    // takes a failure for success.
    err_code_t e = acq_report_error();
    if (e == 0)
        e = ERR_ACQ_READ;
    // On a timeout, can_enable_pi_scanner_trigger runs before the timeout is returned.
    if (e == ERR_ACQ_TIMEOUT)
        can_enable_pi_scanner_trigger(si);
    return e;
}

// Allocated by pl_start_onboard_thread and deleted by pl_onboard_thread. It carries its own copy
// of the window, so the caller's window need not outlive the start call.
struct onboard_request_t {
    int count;
    wn_window_t window;
};

// The light-level scale top for the camera in use.
int shutter_limit(const sysinfo_t* si)
{
    return si->cameraType == CAMERA_DGFLY1024 ? SHUTTER_LLC_LIMIT_DGFLY1024 : SHUTTER_LLC_LIMIT;
}

// The result of the library's set is not checked. Without a bound library nothing is sent, and 0
// is still returned.
err_code_t send_graphics(const acq_graphics_cmd_t& command)
{
    if (library_bound())
        vd_entry<vd_set_fn>(VD_ACQ_DEVICE_SET)("GRAPHICS COMMAND", &command);
    return 0;
}

} // namespace

// The turn is held through the whole read. Only single-block frames are accepted, and the read
// takes the newest frame within COPY_TIMEOUT_MS.
err_code_t pl_copy_fb(sysinfo_t* si, fblk_t* block)
{
    copy_turn turn;
    if (!turn.held()) {
        u_print_time_msg("%s: acquisition not started\n", "pl_copy_fb");
        return ERR_ACQ_DEVICE_CLOSE;
    }
    if (block->n_blocks >= 2) {
        u_print_time_msg("%s: only one frame copy allowed\n", "pl_copy_fb");
        return ERR_PARAM_OUT_OF_RANGE;
    }
    return read_frame(si, "pl_copy_fb", block, ACQ_READ_NEWEST, 0, COPY_TIMEOUT_MS);
}

// Frame number -1 reads the newest frame, and 0 or more reads that numbered frame. This path takes
// no copy_turn.
err_code_t pl_copy_frame(sysinfo_t* si, fblk_t* block, int number, double seconds)
{
    if (number < -1) {
        u_print_time_msg("%s: invalid frame number = %d\n", "pl_copy_frame", number);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    if (block->n_blocks >= 2) {
        u_print_time_msg("%s: only one frame copy allowed\n", "pl_copy_frame");
        return ERR_PARAM_OUT_OF_RANGE;
    }
    double ms = seconds * 1000;
    // Seconds become whole milliseconds: 2.5 s gives 2500. Zero, negative or NaN seconds give 0,
    // and anything from INT32_MAX ms up is clamped to 2147483647.
    std::int32_t timeout = ms > 0 ? (ms < 2147483647.0 ? static_cast<std::int32_t>(ms) : 2147483647) : 0;
    return number == -1 ? read_frame(si, "pl_copy_frame", block, ACQ_READ_NEWEST, 0, timeout)
                        : read_frame(si, "pl_copy_frame", block, ACQ_READ_NUMBERED, number, timeout);
}

// The caller's read record goes to the library unchanged, once its request lies in the onboard
// range.
err_code_t pl_read_onboard_result(sysinfo_t*, acq_read_t* request)
{
    if (request == nullptr || request->request < ACQ_READ_ONBOARD_FIRST ||
        request->request > ACQ_READ_ONBOARD_LAST) {
        u_print_time_msg("%s: invalid request\n", "pl_read_onboard_result");
        return ERR_INVALID_PARAM;
    }
    if (!library_bound()) {
        u_print_time_msg("%s: DLL handle invalid\n", "pl_read_onboard_result");
        return ERR_ACQ_DEVICE_CLOSE;
    }
    if (vd_entry<vd_read_fn>(VD_READ_DEVICE)(request) != 0)
        return 0;
    u_print_time_msg("%s: error reading device\n", "pl_read_onboard_result");
    err_code_t e = acq_report_error();
    return e != 0 ? e : ERR_ACQ_READ;
}

// Runs on the started thread, or on the caller's thread when no thread handle is given. The
// request is deleted only after start_frames returns, because start_frames is given a pointer into
// it. It returns 0 on success, or the reported error as unsigned.
unsigned pl_onboard_thread(void* argument)
{
    onboard_request_t* request = static_cast<onboard_request_t*>(argument);
    int started = start_frames(ACQ_START_ONBOARD, request->count, 0, &request->window);
    delete request;
    if (started != 0)
        return 0;
    return static_cast<unsigned>(acq_report_error());
}

// The second int is ignored. With a thread handle, a started thread owns the request. If the start
// fails, the request is deleted here, since no thread will delete it.
err_code_t pl_start_onboard_thread(sysinfo_t*, int, int count, const wn_window_t* window, pf_thread_t* thread)
{
    if (onboard_proc == 0 || window == nullptr) {
        u_print_time_msg("%s: onboard processing not available\n", "pl_start_onboard_thread");
        return ERR_INVALID_PARAM;
    }
    onboard_request_t* request = new (std::nothrow) onboard_request_t{count, *window};
    if (request == nullptr) {
        u_print_time_msg("%s: %s\n", "pl_start_onboard_thread", err_name(ERR_NO_MEM));
        return ERR_NO_MEM;
    }
    // Without a handle the work runs synchronously, and its result is the result of this call.
    if (thread == nullptr)
        return static_cast<err_code_t>(pl_onboard_thread(request));
    if (!pf_thread_start(thread, pl_onboard_thread, request, 0, "pl_onboard_thread", ONBOARD_STOP_BOUND_MS)) {
        delete request;
        u_print_time_msg("%s: cannot start the onboard-processing thread\n", "pl_start_onboard_thread");
        return ERR_INVALID_PARAM;
    }
    return 0;
}

// When the 2 bit of displayType is set, the size is the display's own size; otherwise it is the
// live video size.
err_code_t pl_get_display_size(sysinfo_t* si, acq_size_t* size)
{
    const acq_info_t& a = si->acqInfo;
    *size = (a.displayType & 2) != 0 ? a.displaySize : a.liveSize;
    return 0;
}

err_code_t pl_graphics_command(const acq_graphics_cmd_t* command) { return send_graphics(*command); }

// Words 1 to 4 carry the window. Words 8 to 11 are sent with fixed values for every rectangle.
err_code_t pl_graphics_rect(const wn_window_t* window)
{
    acq_graphics_cmd_t command{};
    command.word[0] = GRAPHICS_RECT;
    command.word[1] = window->x;
    command.word[2] = window->y;
    command.word[3] = window->width;
    command.word[4] = window->height;
    command.word[8] = 1;
    command.word[9] = 2;
    command.word[10] = 0;
    command.word[11] = 1;
    return send_graphics(command);
}

// A rectangle from the origin over the whole display size, as pl_get_display_size reports it.
err_code_t pl_graphics_clear(sysinfo_t* si)
{
    acq_size_t size{};
    pl_get_display_size(si, &size);
    wn_window_t all{0, 0, size.width, size.height};
    return pl_graphics_rect(&all);
}

// The mode value travels in word 12.
err_code_t pl_graphics_mode(int value)
{
    acq_graphics_cmd_t command{};
    command.word[0] = GRAPHICS_MODE;
    command.word[12] = value;
    return send_graphics(command);
}

err_code_t pl_set_gain(sysinfo_t* si, double value)
{
    // With the instrument off, the call succeeds without touching the camera.
    if (si->instrOn == 0)
        return 0;
    if (device_set("CHAB_GAIN", value) == 0) {
        u_print_time_msg("%s: error setting camera gain value = %g\n", "pl_set_gain", value);
        return library_error();
    }
    return 0;
}

err_code_t pl_set_shutter(sysinfo_t* si, double value)
{
    // The manual shutter is written only while the primary camera is selected. For the secondary
    // camera, or with the instrument off, the call returns 0 and writes nothing.
    if (si->instrOn == 0 || si->acqInfo.primaryCamSel == 0)
        return 0;
    if (device_set("MAN SHUTTER", value) == 0) {
        u_print_time_msg("%s: error setting shutter value = %g\n", "pl_set_shutter", value);
        return library_error();
    }
    return 0;
}

err_code_t pl_get_shutter(sysinfo_t* si, double* value)
{
    *value = 0;
    if (si->instrOn == 0)
        return 0;
    if (mode_query("MAN SHUTTER", value) == 0) {
        *value = 0;
        u_print_time_msg("%s: error getting shutter value\n", "pl_get_shutter");
        return library_error();
    }
    return 0;
}

err_code_t pl_set_shutter_llc(sysinfo_t* si, int level)
{
    if (si->systemType != SYS_TYPE_VKS40)
        return report("pl_set_shutter_llc", ERR_WRONG_SYSTEM_TYPE);
    int limit = shutter_limit(si);
    // Valid levels run from 2 to the limit. The shutter is the limit minus the level: with limit
    // 532, level 100 gives 432.
    if (level <= 1 || level > limit)
        return report("pl_set_shutter_llc", ERR_PARAM_OUT_OF_RANGE);
    double shutter = limit - level;
    if (shutter < SHUTTER_LLC_MIN)
        shutter = SHUTTER_LLC_MIN;
    // pl_set_shutter returns 0 with the instrument off or the secondary camera selected, so those
    // cases count as success. Any other failure is reported as ERR_HW_FAIL.
    if (pl_set_shutter(si, shutter) != 0)
        return report("pl_set_shutter_llc", ERR_HW_FAIL);
    return 0;
}

err_code_t pl_get_shutter_llc(sysinfo_t* si, int* level)
{
    if (si->systemType != SYS_TYPE_VKS40)
        return report("pl_get_shutter_llc", ERR_WRONG_SYSTEM_TYPE);
    // With the instrument off nothing is read, which is no level at all.
    double shutter = 0;
    if (si->instrOn == 0 || pl_get_shutter(si, &shutter) != 0)
        return report("pl_get_shutter_llc", ERR_HW_FAIL);
    *level = shutter_limit(si) - static_cast<int>(std::round(shutter));
    return 0;
}
