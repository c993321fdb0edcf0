// The live heap of the test program: the bytes that operator new has handed
// out and operator delete has not yet taken back, counted by the
// replacement of the global operators in tests/sim/live_heap.cpp. It counts
// the program and the libraries it links, and the stand-ins it loads where
// the host resolves their operator new to the program's (not on Windows,
// where a library allocates through its own runtime).
#pragma once

#include <cstddef>

namespace pm_test {

std::size_t live_heap_bytes();

} // namespace pm_test
