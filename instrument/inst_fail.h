// The failure report of the instrument library's operations (boards, board
// procedures, light units, wave monitor, PIFOC scanner): the operation's
// name and the error's, printed once, and the error given back so that the
// caller can return it.
#pragma once

#include "base/errors.h"
#include "base/hooks.h"

inline err_code_t inst_fail(const char* function, err_code_t err)
{
    gl_PrintHook("%s() failed - %s\n", function, err_name(err));
    return err;
}
