/*
 * Reports the host's volumes: a single root "/", and for a given root whether statvfs can reach
 * it, with each failure's errno mapped to a volume state.
 */
#include "platform/volumes.h"

#include <cerrno>
#include <sys/statvfs.h>

// The one file-system tree of the host hangs from "/".
std::vector<std::string> pf_logical_drives() { return {"/"}; }

pf_volume_state_t pf_check_volume(const std::string& root)
{
    struct statvfs info {};
    if (::statvfs(root.c_str(), &info) == 0)
        return PF_VOLUME_READY;
    // Any errno not listed here, such as ELOOP or EIO, falls to PF_VOLUME_OTHER_FAILURE.
    switch (errno) {
    case ENOENT:
    case ENOTDIR:
        return PF_VOLUME_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return PF_VOLUME_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
        return PF_VOLUME_ACCESS_DENIED;
    case ENODEV:
    case ENXIO:
        return PF_VOLUME_INVALID_DRIVE;
#ifdef ENOMEDIUM
    // Only some hosts define ENOMEDIUM; elsewhere a missing medium ends in the default branch.
    case ENOMEDIUM:
        return PF_VOLUME_NOT_READY;
#endif
    default:
        return PF_VOLUME_OTHER_FAILURE;
    }
}
