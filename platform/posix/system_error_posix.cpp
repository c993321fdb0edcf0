#include <cerrno>
#include <cstring>

#include "platform/system_error.h"

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
#define PF_HAVE_STRERRORDESC 1
#endif

namespace {

// The user's-language text; the GNU and the XSI forms of strerror_r differ
// in their result, so both overloads are taken.
[[maybe_unused]] const char* pick(char* result, char*) { return result; }
[[maybe_unused]] const char* pick(int result, char* buffer) { return result == 0 ? buffer : nullptr; }

} // namespace

bool pf_system_error_text(int code, std::string& text)
{
#ifdef PF_HAVE_STRERRORDESC
    // strerror_r makes up "Unknown error N" for numbers it does not know;
    // strerrordesc_np says whether the host really has a text.
    if (strerrordesc_np(code) == nullptr)
        return false;
#endif
    char buffer[512] = {};
    const char* message = pick(strerror_r(code, buffer, sizeof buffer), buffer);
    if (message == nullptr || message[0] == '\0')
        return false;
#ifndef PF_HAVE_STRERRORDESC
    if (std::strncmp(message, "Unknown error", 13) == 0)
        return false;
#endif
    text = message;
    return true;
}

int pf_error(pf_error_kind_t kind)
{
    switch (kind) {
    case PF_ERR_NOT_FOUND:
        return ENOENT;
    case PF_ERR_INVALID_PARAM:
        return EINVAL;
    case PF_ERR_BAD_HANDLE:
        return EBADF;
    case PF_ERR_IO:
        break;
    }
    return EIO;
}
