// What the frame-grabber layer's files share: the library calls in the forms
// the layer uses, the failure reports, and the gain control's stop and
// suspension around device changes.
#pragma once

#include "acquisition/acq_blocks.h"
#include "base/errors.h"
#include "data/window.h"

struct sysinfo_t;

namespace pl_internal {

bool library_bound();
// Query answers: non-zero when the value was delivered.
int device_query(const char* key, double* value);
int input_query(const char* key, double* value);
int mode_query(const char* key, double* value);
// The mode's answer, or fallback when it has none.
double mode_value(const char* key, double fallback);
int device_set(const char* key, double value);
void acquire_stop();
// AcquireStart with the module's one start block, which keeps the words a
// request does not set from the request before; the library's answer. A
// live start sets the request word alone; a frame request its count and
// value, and the area of interest when one is given.
int start_live();
int start_frames(std::int32_t request, int count, int value, const wn_window_t* aoi);
// The start block as the last request left it.
acq_start_t last_start();

// The library's last error as a shared code, ERR_INVALID_PARAM when it has none.
err_code_t library_error();
// "name: ERROR_NAME" for a failure; gives e back.
err_code_t report(const char* name, err_code_t e);

// The gain control around the layer's device changes.
err_code_t agc_stop(sysinfo_t* si);
void agc_suspend(sysinfo_t* si);
void agc_resume(sysinfo_t* si);

} // namespace pl_internal
