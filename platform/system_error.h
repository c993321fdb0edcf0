// The host's error numbers: their texts, and the number of each kind of
// failure that code of our own reports in the host's place.
//
// How the calls of platform/ report failure:
// - A call whose failure the system prints with its number ("win_err = %d")
//   returns int: 0, or an error number of the host (errno on POSIX, a system
//   error code on Windows), never one of another kind or of another host. A
//   failure found by our own code rather than by a host call (a stand-in, a
//   handle that was not given out, a refused argument) is pf_error(kind).
// - A call whose failure the system only tells apart from success returns
//   bool.
// - A call returns an enum only where its callers branch on the reason.
#pragma once

#include <string>

// The host's message for an error number (errno on POSIX, a system error
// code on Windows); false when the host has no text for it.
bool pf_system_error_text(int code, std::string& text);

enum pf_error_kind_t {
    PF_ERR_NOT_FOUND,     // no such file or device
    PF_ERR_INVALID_PARAM, // a request or an argument that the callee refuses
    PF_ERR_BAD_HANDLE,    // a handle that is not open
    PF_ERR_IO,            // the device failed to carry out the request
};

// The host's error number for a kind of failure.
int pf_error(pf_error_kind_t kind);
