// The automatic gain control of the CAN systems with a focus & ND-wheel
// node: one thread per process that takes frames from the frame grabber,
// measures the intensity below which all but the 100 brightest pixels lie,
// and turns the ND wheel with a proportional-plus-difference step until that
// measure stays within a dead band of the light source's target. The
// light-level control starts it, the frame-grabber layer suspends and
// resumes it around camera changes, CAN switch-on and switch-off initialise,
// suspend, stop and end it.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;

// Creates the stop event when missing and forgets every mode and the
// suspension count. While a thread runs its mode is kept, so that a second
// switch-on, which suspends and resumes the gain control around itself,
// brings it back as it was.
err_code_t can_agc_init();
// Serves an automatic light-level mode (not 0). Does nothing in align view,
// or while suspended (the mode is remembered), or without live video. A
// thread that runs already is stopped first, so that one thread serves the
// newest mode.
err_code_t can_agc_start(sysinfo_t* si, int mode);
err_code_t can_agc_start_thread(sysinfo_t* si);
// Sets the stop event and waits up to 5000 ms; a thread that does not end
// keeps its handle and gives ERR_INTERNAL_HV.
err_code_t can_agc_stop_thread();
// Stops a running thread, forgets the modes and the suspensions and records
// the ND-wheel level as the light source's level.
err_code_t can_agc_stop(sysinfo_t* si);
// Suspensions nest: the last resume restarts what the first suspend stopped.
err_code_t can_agc_suspend(sysinfo_t* si, bool suspend);
err_code_t can_agc_done();
// A thread handle exists (also after the thread ended by itself, until it is
// stopped). Safe from any thread.
bool can_agc_is_running();
// The mode being served; 0 when none, and after the thread ended on errors.
int can_agc_get_mode();
// The thread's body; the argument is the per-system record.
unsigned can_agc_thread_func(void* si);

// The measure of one frame: counts every pixel in a histogram of 2^bits bins
// (values above the top bin count in it) and walks down from the top until
// 100 pixels are summed; the last bin added, 0 for a frame of fewer pixels.
// Rows are stride elements apart; bytes_per_pixel is 1 or 2; histogram is
// working memory of at least 2^bits counters.
int can_agc_bright_level(const void* pixels, int width, int height, std::int64_t stride, int bytes_per_pixel,
                         int bits, std::uint32_t* histogram);

// The correction state between frames.
struct can_agc_pd_t {
    double c;           // the ND-wheel level, with its fraction
    double d;           // the previous error
    int k;              // corrections in a row
    std::uint16_t last; // the level last written
};

enum can_agc_step_t {
    CAN_AGC_IN_BAND,    // within the dead band: pause, nothing written
    CAN_AGC_SAME_LEVEL, // the step does not change the level: pause
    CAN_AGC_WRITE,      // *level is to be written
};

// e = (L + 1) / 2^bits - (target + 1) / 256.
double can_agc_error(int bright_level, int bits, std::uint16_t target);
// One P+D step on the error e.
can_agc_step_t can_agc_pd_step(can_agc_pd_t* s, double e, std::uint16_t* level);
