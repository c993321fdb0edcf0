// The instrument's sleep mode: after sleepTimeout seconds without SDO
// activity, a thread posts CAN_EVT_SLEEP_TICK to the instrument event queue
// once a second until the application says that the instrument sleeps, or
// the thread is stopped. Every SDO transfer made with the set-event flag
// sets the Reset event, which restarts the countdown.
//
// Start and stop are called from one thread (CAN switch-on and switch-off);
// sleep_mode_sleep and sleep_mode_wakeup from any.
#pragma once

struct sysinfo_t;

// A CAN board on a system type with sleep mode, and a time-out that is not 0.
bool sleep_mode_enabled(const sysinfo_t* si);
// Starts the thread unless one exists; its objects exist when this returns.
void sleep_mode_start(sysinfo_t* si);
// False without a thread; otherwise ends it (waiting up to 5 s) and true.
bool sleep_mode_stop();
// The application has put the instrument to sleep: the ticks stop until
// sleep_mode_wakeup, which starts the countdown again. False without a thread.
bool sleep_mode_sleep();
bool sleep_mode_wakeup();
