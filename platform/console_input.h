// The console's input queue, looked at without taking anything from it.
#pragma once

// True when the standard input is a console whose queue holds at least one
// event and the first one is a key; nothing is removed. False for input
// that is not a console (a file, a pipe).
bool pf_console_key_pending();
