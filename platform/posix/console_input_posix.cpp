#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/console_input.h"

// A terminal delivers nothing but keys, so any byte waiting is a key event.
// In line mode the terminal hands the bytes over once a line is complete.
bool pf_console_key_pending()
{
    if (isatty(STDIN_FILENO) == 0)
        return false;
    pollfd fd{STDIN_FILENO, POLLIN, 0};
    if (poll(&fd, 1, 0) != 1 || (fd.revents & POLLIN) == 0)
        return false;
    int waiting = 0;
    return ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting > 0;
}
