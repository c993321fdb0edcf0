// The far end of a serial line, for simulated devices: the library opens the
// line's port name with pf_serial_open like any port, and a simulator plays
// the device on the peer. A peer is a value given out by pf_serial_peer_open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

typedef std::intptr_t pf_serial_peer_t;

// Makes a new line. 0, or the host's error number with the peer 0; where the
// host cannot make such a line at all, why says so.
int pf_serial_peer_open(pf_serial_peer_t* peer, std::string& port_name, std::string& why);
// Writes every byte, waiting while the line is full; false when it fails.
bool pf_serial_peer_write(pf_serial_peer_t peer, const void* bytes, std::size_t n);
// Reads up to n bytes of what has arrived, waiting at most timeout_ms (-1:
// without bound) for the first. The count read, 0 after the wait or a wake,
// -1 when the line fails.
long pf_serial_peer_read(pf_serial_peer_t peer, void* buffer, std::size_t n, int timeout_ms);
// Waits until the port's side has at least n bytes waiting to be read (as
// long as nothing reads them), at most timeout_ms; false when it has not.
bool pf_serial_peer_await_queued(pf_serial_peer_t peer, std::size_t n, int timeout_ms);
// Ends a wait of pf_serial_peer_read in another thread (or the next one).
void pf_serial_peer_wake(pf_serial_peer_t peer);
void pf_serial_peer_close(pf_serial_peer_t peer);
