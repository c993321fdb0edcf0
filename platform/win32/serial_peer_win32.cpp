// Windows has no pseudo-terminals, nor any other device on which a program
// could play the far end of one of its own serial ports. Wine can map a COM
// port to a host terminal, but such a port is not exclusive and does not
// report the bytes a write moved, so the serial tests do not run there either.
#include <windows.h>

#include "platform/serial_peer.h"

int pf_serial_peer_open(pf_serial_peer_t* peer, std::string& port_name, std::string& why)
{
    *peer = 0;
    port_name.clear();
    why = "this host has no pseudo-terminal on which to simulate a serial device";
    return ERROR_NOT_SUPPORTED;
}

bool pf_serial_peer_write(pf_serial_peer_t, const void*, std::size_t) { return false; }
long pf_serial_peer_read(pf_serial_peer_t, void*, std::size_t, int) { return -1; }
bool pf_serial_peer_await_queued(pf_serial_peer_t, std::size_t, int) { return false; }
void pf_serial_peer_wake(pf_serial_peer_t) {}
void pf_serial_peer_close(pf_serial_peer_t) {}
