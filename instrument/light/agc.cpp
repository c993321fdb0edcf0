/*
 * Automatic gain control of the CAN instrument's ND wheel light level. A worker thread takes one
 * frame at a time, finds the level that the brightest 100 pixels reach, turns its distance from
 * the selected light control's target into an error, and runs a proportional-derivative step that
 * writes a new level only outside a dead band and only when the level changes. The application
 * side creates the stop event in can_agc_init, starts, suspends, resumes and stops the thread
 * under agc_control, and closes the event in can_agc_done. remembered_mode and suspend_count let a
 * suspension end by starting the same mode again.
 */
#include "instrument/light/agc.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/hooks.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "data/frame_block.h"
#include "instrument/can/can_dmd.h"
#include "instrument/instr_seams.h"
#include "instrument/light/llc.h"
#include "platform/events.h"
#include "platform/state_reset.h"
#include "platform/threads.h"

namespace {

constexpr const char* thread_name = "can_agc_thread_func";
// The bound for joining a stopping thread, also passed as the start's bound; the message divides
// it by 1000 to print seconds.
constexpr std::int64_t stop_bound_ms = 5000;
constexpr std::int64_t settle_pause_ms = 100;
// Counting down from the top histogram bin, the first bin where the running count reaches 100
// pixels is the bright level.
constexpr int bright_pixels = 100;
// Ten failures in a row end the thread; every frame that is used, skipped or found in band resets
// the count.
constexpr int error_limit = 10;
// Errors within 1/32 of full scale (0.03125) write nothing.
constexpr double dead_band = 0.03125;
// Scales an error fraction into level units: an error of 0.1 gives a proportional term of 300.
constexpr double gain = 3000.0;
// On every tenth step out of band, a proportional or derivative term above 1000 is reduced by
// 1000; negative terms are never reduced.
constexpr int ease_every = 10;
constexpr double ease_step = 1000.0;
// Frames taken right after a write are discarded, as the new level may not show in them yet.
constexpr int skip_after_write = 2;

// The application-side operations take `agc_control`; the thread itself reads
// only the atomics and the stop event, which lives from can_agc_init to
// can_agc_done and is closed only once no thread can wait on it.
std::mutex agc_control;
std::atomic<pf_thread_t> agc_thread{0};
std::atomic<pf_event_t> stop_event{0};
std::atomic<int> running_mode{0};
// The mode to start again once the last suspension ends; suspend_count counts nested suspensions.
int remembered_mode = 0;
int suspend_count = 0;

// The thread's messages name errors without the shared buffer of err_name,
// which the application thread may be filling at the same moment.
struct err_text_t {
    char text[40];
};

// Returns the text by value in 40 characters, so a longer name is cut short.
err_text_t err_text(err_code_t code)
{
    err_text_t t{};
    if (code == 0)
        std::snprintf(t.text, sizeof t.text, "NO_ERROR");
    else if (code > 0 && code <= ERR_LAST_CODE)
        std::snprintf(t.text, sizeof t.text, "%s", gl_ErrNames[code]);
    else
        std::snprintf(t.text, sizeof t.text, "invalid error number %d", code);
    return t;
}

// With no thread this answers 0; a thread that does not end within the bound keeps its handle in
// agc_thread, so it still counts as running.
err_code_t stop_thread_locked()
{
    const pf_thread_t t = agc_thread.load();
    if (t == 0)
        return 0;
    if (stop_event.load() != 0)
        pf_event_set(stop_event.load());
    if (pf_thread_join(t, stop_bound_ms) != 0) {
        u_print_time_msg("%s: failed to stop thread within %g sec\n", "can_agc_stop_thread",
                         static_cast<double>(stop_bound_ms) / 1000.0);
        return ERR_INTERNAL_HV;
    }
    pf_thread_close(t);
    agc_thread.store(0);
    return 0;
}

// The stop event is cleared first, since the last stop left it set and the new thread would
// otherwise end at once.
err_code_t start_thread_locked(sysinfo_t* si)
{
    const pf_event_t stop = stop_event.load();
    pf_thread_t t = 0;
    if (stop != 0)
        pf_event_reset(stop);
    // Without a stop event the thread starts all the same and ends at once
    // with its own message, as it would when started by hand.
    if (!pf_thread_start(&t, can_agc_thread_func, si, 0, "gain control",
                         static_cast<unsigned>(stop_bound_ms))) {
        u_print_time_msg("%s: Failed to create AGC thread\n", "can_agc_start_thread");
        return ERR_INTERNAL_HV;
    }
    agc_thread.store(t);
    return 0;
}

// Starts the remembered mode again once no suspension holds it back.
err_code_t resume_locked(sysinfo_t* si)
{
    // Starts only when nothing suspends it, no thread is running, a mode was remembered and live
    // acquisition is on; otherwise it answers 0 doing nothing.
    if (suspend_count != 0 || agc_thread.load() != 0 || remembered_mode == 0 || !si->acqInfo.liveOn)
        return 0;
    running_mode.store(remembered_mode);
    return start_thread_locked(si);
}

// The settings reset stops any thread, closes the event and clears every mode and count, so
// can_agc_init must run again before the next start.
void reset_agc_state()
{
    std::lock_guard<std::mutex> hold(agc_control);
    // A thread that outlives its bound keeps running into the next case
    // otherwise; the reset waits for it as long as it takes.
    if (agc_thread.load() != 0) {
        if (stop_event.load() != 0)
            pf_event_set(stop_event.load());
        pf_thread_join(agc_thread.load(), PF_WAIT_FOREVER);
        pf_thread_close(agc_thread.load());
        agc_thread.store(0);
    }
    if (stop_event.load() != 0)
        pf_event_close(stop_event.load());
    stop_event.store(0);
    running_mode.store(0);
    remembered_mode = 0;
    suspend_count = 0;
}

[[maybe_unused]] const bool agc_state_registered =
    pf_state_register("gain control", reset_agc_state, PF_STATE_SETTINGS);

// Pauses, or less when the thread is told to stop meanwhile.
void pause_ms(pf_event_t stop, std::int64_t ms)
{
    // pf_wait_one returns early once the stop event is set; zero or negative pauses are skipped.
    if (ms > 0)
        pf_wait_one(stop, ms);
}

// Counts pixels into 2^bits bins; when T can hold values above the top bin, those are counted in
// the top bin, e.g. 10 bits of 16-bit pixels: 1024 bins and a pixel of 2000 counted in bin 1023.
// Fewer than 100 pixels in all yields 0.
template <class T>
int bright_level_of(const T* pixels, int width, int height, std::int64_t stride, int bits,
                    std::uint32_t* histogram)
{
    const std::uint32_t bins = std::uint32_t{1} << bits;
    const std::uint32_t top = bins - 1;
    std::memset(histogram, 0, bins * sizeof(std::uint32_t));
    for (int y = 0; y < height; ++y) {
        const T* row = pixels + y * stride;
        if (top >= std::numeric_limits<T>::max()) {
            for (int x = 0; x < width; ++x)
                ++histogram[row[x]];
        } else {
            for (int x = 0; x < width; ++x)
                ++histogram[std::min<std::uint32_t>(row[x], top)];
        }
    }
    std::uint64_t sum = 0;
    for (std::uint32_t bin = top;; --bin) {
        sum += histogram[bin];
        if (sum >= bright_pixels)
            return static_cast<int>(bin);
        if (bin == 0)
            return 0;
    }
}

// The frame block and the histogram of one run of the thread.
struct agc_buffers_t {
    fblk_t frame{};
    std::uint32_t* histogram = nullptr;
    // Rows follow one another stored.width elements apart.
    const void* first_row = nullptr;
    ~agc_buffers_t()
    {
        fblk_free(&frame);
        if (histogram != nullptr)
            gl_FreeHook(histogram);
    }
};

struct frame_shape_t {
    int width;
    int height;
    int bytes_per_pixel;
    int bits;
};

// Example: live 640 by 480 at subsampling 2 gives 320 by 240; a mode index out of range falls back
// to mode 0.
frame_shape_t frame_shape(const sysinfo_t* si)
{
    const acq_info_t& a = si->acqInfo;
    const acq_size_t size = a.liveOn ? a.liveSize : a.measSize;
    // A subsampling of 0 has not been set up; it counts as none.
    const int sub = std::max(1, int{a.liveOn ? a.liveSubsample : a.measSubsample});
    const int mode = a.measModeIndex < ACQ_MAX_MODES ? a.measModeIndex : 0;
    return {size.width / sub, size.height / sub, a.modeBytesPerPixel[mode], a.modeBits[mode]};
}

// Steps in order: block, row pointers, histogram, then the starting level read from the ND wheel;
// any failure is printed and returned, and the destructor frees what was made.
err_code_t set_up(sysinfo_t* si, agc_buffers_t& b, frame_shape_t& shape, std::uint16_t* level)
{
    shape = frame_shape(si);
    // The container is filled as its owner would and sized by a realloc.
    fblk_init(&b.frame);
    b.frame.window = {0, 0, static_cast<std::int16_t>(shape.width), static_cast<std::int16_t>(shape.height)};
    b.frame.n_buckets = 1;
    b.frame.elem_size = shape.bytes_per_pixel;
    b.frame.elem_res = std::max(1, shape.bits);
    err_code_t err = shape.bytes_per_pixel == 1 || shape.bytes_per_pixel == 2 ? fblk_realloc(&b.frame)
                                                                              : ERR_PARAM_OUT_OF_RANGE;
    if (err != 0) {
        u_print_time_msg("%s: Error allocating frame buffer: %s\n", thread_name, err_text(err).text);
        return err;
    }
    // The row pointers are fetched only to find where the first row starts.
    std::vector<void*> rows(static_cast<std::size_t>(b.frame.window.height));
    fblk_row_pointers(&b.frame, nullptr, 0, rows.data());
    b.first_row = rows[0];
    // A histogram wider than the pixels could fill is a mode the camera
    // cannot have; it would only cost memory.
    if (shape.bits < 1 || shape.bits > 8 * shape.bytes_per_pixel) {
        u_print_time_msg("%s: Error allocating histogram: %s\n", thread_name,
                         err_text(ERR_PARAM_OUT_OF_RANGE).text);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    b.histogram =
        static_cast<std::uint32_t*>(gl_CallocHook(std::size_t{1} << shape.bits, sizeof(std::uint32_t)));
    if (b.histogram == nullptr) {
        u_print_time_msg("%s: Error allocating histogram: %s\n", thread_name, err_text(ERR_NO_MEM).text);
        return ERR_NO_MEM;
    }
    err = can_read_ndw_llcLevel(si, level, 1);
    if (err != 0)
        u_print_time_msg("%s: Error reading ND wheel light level: %s\n", thread_name, err_text(err).text);
    return err;
}

// One frame into the block: the live frame while live, else one grabbed.
err_code_t take_frame(sysinfo_t* si, fblk_t* frame)
{
    // While live the current frame is copied; otherwise one frame is grabbed and frame 0 copied
    // with a time-out of 0.
    err_code_t err = 0;
    const char* what = "copying";
    if (si->acqInfo.liveOn) {
        err = instr_fg_copy_fb(si, frame);
    } else {
        err = instr_fg_grab_frames(si, 1, 1);
        if (err != 0)
            what = "grabbing";
        else
            err = instr_fg_copy_frame(si, frame, 0, 0);
    }
    if (err != 0)
        u_print_time_msg("%s: Error %s frame: %s\n", thread_name, what, err_text(err).text);
    return err;
}

err_code_t run_loop(sysinfo_t* si, pf_event_t stop, const agc_buffers_t& b, const frame_shape_t& shape,
                    std::uint16_t start_level)
{
    // The target comes from the light control that the low bit of llcSel selects.
    const std::uint16_t target = si->llc[si->llcSel & 1].target;
    // The controller starts from the level read at set-up, with no previous error and no step
    // count.
    can_agc_pd_t pd{static_cast<double>(start_level), 0.0, 0, start_level};
    int skip = 0;
    int errors = 0;
    err_code_t last_err = 0;
    auto failed = [&](err_code_t err) {
        last_err = err;
        return ++errors >= error_limit;
    };
    // A 0 from pf_wait_one means the stop event is set; the check is repeated after the frame so
    // that a stop asked for during a slow grab ends the loop without writing.
    while (pf_wait_one(stop, 0) != 0) {
        fblk_t* frame = const_cast<fblk_t*>(&b.frame);
        err_code_t err = take_frame(si, frame);
        if (err != 0) {
            // A lost frame makes the next good frame count as skipped.
            if (err == ERR_LOST_FRAME && skip == 0)
                skip = 1;
            if (failed(err))
                return last_err;
            continue;
        }
        if (pf_wait_one(stop, 0) == 0)
            break;
        if (skip > 0) {
            --skip;
            // While live, a skipped frame is followed by one frame period, e.g. 40 ms at a camera
            // rate of 25.
            if (si->acqInfo.liveOn && si->cameraRate > 0)
                pause_ms(stop, static_cast<std::int64_t>(1000.0 / si->cameraRate));
            errors = 0;
            continue;
        }
        const int bright =
            can_agc_bright_level(b.first_row, b.frame.window.width, b.frame.window.height,
                                 b.frame.stored.width, b.frame.elem_size, shape.bits, b.histogram);
        std::uint16_t level = 0;
        // In band or an unchanged level writes nothing; the loop pauses 100 ms and measures again.
        if (can_agc_pd_step(&pd, can_agc_error(bright, shape.bits, target), &level) != CAN_AGC_WRITE) {
            pause_ms(stop, settle_pause_ms);
            errors = 0;
            continue;
        }
        err = can_write_ndw_llcLevel(si, level, 1);
        if (err != 0) {
            u_print_time_msg("%s: Error setting NDW: %s\n", thread_name, err_text(err).text);
            if (failed(err))
                return last_err;
            continue;
        }
        err = ac_llc_wait(si);
        if (err != 0) {
            u_print_time_msg("%s: Error waiting for LLC: %s\n", thread_name, err_text(err).text);
            if (failed(err))
                return last_err;
            continue;
        }
        // After a write, the next two frames are discarded before measuring.
        skip = skip_after_write;
        errors = 0;
    }
    return 0;
}

} // namespace

int can_agc_bright_level(const void* pixels, int width, int height, std::int64_t stride, int bytes_per_pixel,
                         int bits, std::uint32_t* histogram)
{
    // A pixel size of 1 reads bytes; every other size is read as 16-bit.
    if (bytes_per_pixel == 1)
        return bright_level_of(static_cast<const std::uint8_t*>(pixels), width, height, stride, bits,
                               histogram);
    return bright_level_of(static_cast<const std::uint16_t*>(pixels), width, height, stride, bits, histogram);
}

double can_agc_error(int bright_level, int bits, std::uint16_t target)
{
    // Both sides are fractions of full scale. Example with 8 bits: bright level 255 and target 127
    // give 256/256 - 128/256 = 0.5.
    return (bright_level + 1.0) / std::ldexp(1.0, bits) - (target + 1.0) / 256.0;
}

// Example: c 1000, previous error 0, error 0.1 (not a tenth step): p 300, d 300, c 1600, so 1600
// is written and becomes last. c is held within 0 to 65535.
can_agc_step_t can_agc_pd_step(can_agc_pd_t* s, double e, std::uint16_t* level)
{
    // Entering the band restarts the step count used for easing.
    if (std::fabs(e) <= dead_band) {
        s->k = 0;
        return CAN_AGC_IN_BAND;
    }
    ++s->k;
    double p = gain * e;
    double d = gain * (e - s->d);
    s->d = e;
    if (s->k % ease_every == 0) {
        if (p > ease_step)
            p -= ease_step;
        if (d > ease_step)
            d -= ease_step;
    }
    s->c = std::clamp(s->c + p + d, 0.0, 65535.0);
    const auto next = static_cast<std::uint16_t>(s->c);
    if (next == s->last) {
        s->k = 0;
        return CAN_AGC_SAME_LEVEL;
    }
    s->last = next;
    *level = next;
    return CAN_AGC_WRITE;
}

unsigned can_agc_thread_func(void* argument)
{
    auto* si = static_cast<sysinfo_t*>(argument);
    // The event is read once at the start; a thread started without it ends at once with
    // ERR_INTERNAL_HV.
    const pf_event_t stop = stop_event.load();
    err_code_t err = 0;
    if (stop == 0) {
        u_print_time_msg("%s: can_agc_stop_event = NULL\n", thread_name);
        err = ERR_INTERNAL_HV;
    } else {
        agc_buffers_t buffers;
        frame_shape_t shape{};
        std::uint16_t level = 0;
        err = set_up(si, buffers, shape, &level);
        if (err == 0)
            err = run_loop(si, stop, buffers, shape, level);
    }
    if (err != 0)
        running_mode.store(0);
    return static_cast<unsigned>(err);
}

// The stop event is created only once and kept across calls; suspensions are cleared, and the
// modes are cleared only when no thread is running.
err_code_t can_agc_init()
{
    std::lock_guard<std::mutex> hold(agc_control);
    if (stop_event.load() == 0) {
        pf_event_t e = 0;
        if (!pf_event_create(&e, true, false, nullptr)) {
            u_print_time_msg("%s: Error creating event object\n", "can_agc_init");
            return ERR_INTERNAL_HV;
        }
        stop_event.store(e);
    }
    suspend_count = 0;
    if (agc_thread.load() == 0) {
        running_mode.store(0);
        remembered_mode = 0;
    }
    return 0;
}

err_code_t can_agc_start(sysinfo_t* si, int mode)
{
    if (!sys_has_can_agc(si)) {
        u_print_time_msg("%s: CAN AGC is not applicable\n", "can_agc_start");
        return 0;
    }
    if (mode == 0)
        return ERR_INVALID_PARAM;
    std::uint8_t av = 0;
    err_code_t err = can_get_av_mode(si, &av);
    // A failing align-view query returns its error, and align-view mode 1 returns 0 without
    // starting anything or remembering the mode.
    if (err != 0 || av == 1)
        return err;
    std::lock_guard<std::mutex> hold(agc_control);
    // The mode is remembered even while suspended or not live, so a later resume starts it.
    remembered_mode = mode;
    if (suspend_count != 0 || !si->acqInfo.liveOn)
        return 0;
    err = stop_thread_locked();
    if (err != 0)
        return err;
    running_mode.store(mode);
    return start_thread_locked(si);
}

// Starts with the current running_mode, which this call leaves unchanged.
err_code_t can_agc_start_thread(sysinfo_t* si)
{
    std::lock_guard<std::mutex> hold(agc_control);
    // One thread per process: a running one is stopped before the next.
    err_code_t err = stop_thread_locked();
    return err != 0 ? err : start_thread_locked(si);
}

err_code_t can_agc_stop_thread()
{
    std::lock_guard<std::mutex> hold(agc_control);
    return stop_thread_locked();
}

err_code_t can_agc_stop(sysinfo_t* si)
{
    {
        std::lock_guard<std::mutex> hold(agc_control);
        if (!sys_has_can_agc(si) || agc_thread.load() == 0)
            return 0;
        // A thread that would not stop is still the one running; the modes
        // stay for the next attempt.
        err_code_t err = stop_thread_locked();
        if (err != 0)
            return err;
        running_mode.store(0);
        remembered_mode = 0;
        suspend_count = 0;
    }
    // After the stop, the level the thread left on the wheel is read back into the selected light
    // control, outside the lock.
    std::uint16_t level = 0;
    err_code_t err = can_read_ndw_llcLevel(si, &level, 1);
    if (err == 0)
        si->llc[si->llcSel & 1].level = level;
    return err;
}

err_code_t can_agc_suspend(sysinfo_t* si, bool suspend)
{
    if (!sys_has_can_agc(si))
        return 0;
    std::lock_guard<std::mutex> hold(agc_control);
    if (suspend) {
        // Each suspension adds one; only one while a thread runs stops it and moves the running
        // mode into remembered_mode. Example: suspend, suspend, release leaves the count at 1 and
        // nothing restarted; the second release brings it to 0 and restarts the remembered mode if
        // live.
        const int before = suspend_count++;
        if (before >= 0 && agc_thread.load() != 0) {
            err_code_t err = stop_thread_locked();
            if (err != 0)
                return err;
            remembered_mode = running_mode.load();
            running_mode.store(0);
        }
    } else if (suspend_count > 0) {
        --suspend_count;
    }
    return resume_locked(si);
}

err_code_t can_agc_done()
{
    std::lock_guard<std::mutex> hold(agc_control);
    // If the thread would not stop, the event stays open for it and the error is returned.
    err_code_t err = stop_thread_locked();
    if (err != 0)
        return err;
    if (stop_event.load() != 0)
        pf_event_close(stop_event.load());
    stop_event.store(0);
    return 0;
}

// Also true for a thread that ended on an error and has not been stopped yet.
bool can_agc_is_running() { return agc_thread.load() != 0; }

int can_agc_get_mode() { return running_mode.load(); }
