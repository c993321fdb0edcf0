// The library's delays.
#pragma once

// The one delay of wait loops; the host's idle hook runs right after it.
void u_sleep(unsigned milliseconds);
// Sleeps the given number of whole seconds.
void ntSleepSeconds(unsigned seconds);
