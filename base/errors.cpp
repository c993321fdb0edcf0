/*
 * Names error codes from one list macro. gl_ErrNames stringises each entry after a leading empty
 * slot for 0, and the static_asserts tie entry k to value k + 1. err_name formats into one static
 * buffer, which every call overwrites.
 */
#include "base/errors.h"

#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "base/hooks.h"

// Slot 0 is empty, so code k indexes its own name directly.
const char* const gl_ErrNames[ERR_LAST_CODE + 1] = {"",
#define ERR_CODE_NAME(name, value) #name,
                                                    ERR_CODE_LIST(ERR_CODE_NAME)
#undef ERR_CODE_NAME
};

namespace {

// Entry k of the list must carry the value k + 1: a line dropped or moved
// would otherwise give every later code the name of another.
constexpr err_code_t listed_values[] = {
#define ERR_CODE_VALUE(name, value) value,
    ERR_CODE_LIST(ERR_CODE_VALUE)
#undef ERR_CODE_VALUE
};
static_assert(std::size(listed_values) == ERR_LAST_CODE, "the list holds every code");

constexpr bool values_in_order()
{
    for (std::size_t k = 0; k < std::size(listed_values); ++k) {
        if (listed_values[k] != static_cast<err_code_t>(k + 1))
            return false;
    }
    return true;
}
static_assert(values_in_order(), "entry k of the list has the value k + 1");

char err_name_buffer[512];

} // namespace

const char* err_name(err_code_t code)
{
    // 0 gives "NO_ERROR" and 1 to ERR_LAST_CODE give the table name. Anything else shows the
    // number, as -3 gives "invalid error number -3".
    if (code == 0)
        std::snprintf(err_name_buffer, sizeof err_name_buffer, "NO_ERROR");
    else if (code > 0 && code <= ERR_LAST_CODE)
        std::snprintf(err_name_buffer, sizeof err_name_buffer, "%s", gl_ErrNames[code]);
    else
        std::snprintf(err_name_buffer, sizeof err_name_buffer, "invalid error number %d", code);
    return err_name_buffer;
}

const char* err_string(err_code_t code) { return err_name(code); }

void err_print(err_code_t code)
{
    // Code 0 prints nothing.
    if (code != 0)
        gl_PrintHook("%s\n", err_name(code));
}

void err_print_exit(err_code_t code)
{
    if (code == 0)
        return;
    err_print(code);
    // Exit status 1 follows the printed name; code 0 has already returned.
    std::exit(1);
}
