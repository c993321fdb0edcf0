#include "position/pi_tolvar.h"

#include "instrument/board/kx_ops.h"

err_code_t pi_tolvar_init(sysinfo_t* si, int* status)
{
    if (status == nullptr)
        return ERR_INVALID_PARAM;
    *status = PI_TOLVAR_OK;
    return kx_tolvar_init(si);
}

err_code_t pi_tolvar_pos(sysinfo_t* si, std::int32_t* count, int* status)
{
    if (count == nullptr || status == nullptr)
        return ERR_INVALID_PARAM;
    // A board kind without the command answers 0 and sends nothing: the
    // reading is then one without a valid count, never a stale one.
    *count = 0;
    *status = PI_TOLVAR_OK;
    std::uint8_t valid = 0, error = 0;
    err_code_t err = kx_tolvar_pos(si, count, &valid, &error);
    if (err != 0)
        return err;
    *status = valid == 0 ? PI_TOLVAR_NO_READING : error == 1 ? PI_TOLVAR_ERROR : PI_TOLVAR_OK;
    return 0;
}
