// Drives and volumes as the host has them.
#pragma once

#include <string>
#include <vector>

// The root of every drive of the host.
std::vector<std::string> pf_logical_drives();

enum pf_volume_state_t {
    PF_VOLUME_READY,
    PF_VOLUME_NOT_FOUND,
    PF_VOLUME_TOO_MANY_OPEN_FILES,
    PF_VOLUME_ACCESS_DENIED,
    PF_VOLUME_INVALID_DRIVE,
    PF_VOLUME_NOT_READY, // a drive without a medium
    PF_VOLUME_OTHER_FAILURE,
};
// Asks the volume of a root directory for its information, without any
// question to the user.
pf_volume_state_t pf_check_volume(const std::string& root);
