// What the files of the Sarno driver share: axis numbers on the wire, the
// command sender with the ready test, the reply reader and the one failure
// message of an operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/errors.h"
#include "motion/drivers/sarno_link.h"
#include "motion/mc_info.h"
#include "motion/mc_ops.h"

constexpr int MC_SARNO_AXES = 6;
// Axis numbers on the wire: 0..5 the axes, 6 all of them, 7 the controller.
constexpr std::uint16_t MC_SARNO_WIRE_ALL = 6;
constexpr std::uint16_t MC_SARNO_WIRE_CONTROLLER = 7;

// MC_ALL_AXES as 6, MC_CONTROLLER as 7, any other axis as it is.
std::uint16_t mc_sarno_wire_axis(std::uint16_t axis);
inline const char* mc_sarno_code(int cmd) { return mc_sarno_cmd_codes[cmd]; }

// Prints format with the operation's name and the error's name when err is
// set; err unchanged.
err_code_t mc_sarno_fail(const char* format, const char* name, err_code_t err);
// The same with "%s() failed - %s\n".
err_code_t mc_sarno_fail(const char* name, err_code_t err);

// Formats a command line and sends it, after the ready test.
template <typename... Args> err_code_t mc_sarno_send(mc_info_t* m, const char* format, Args... args)
{
    err_code_t err = mc_check_ready(m);
    if (err != 0)
        return err;
    char line[MC_SARNO_LINE_SIZE];
    int n = std::snprintf(line, sizeof line, format, args...);
    if (n < 0 || static_cast<std::size_t>(n) + 3 > sizeof line)
        return ERR_INVALID_PARAM;
    return mc_sarno_send_cmd(m, line, sizeof line, &m->state);
}

// The reply line of a query into line (MC_SARNO_LINE_SIZE bytes). A reply
// that fails ends its exchange: what the controller still sends for it in
// the settle time is dropped before the error is returned.
err_code_t mc_sarno_reply(mc_info_t* m, int cmd, char* line);
// The same without the settle, for a wait of rounds inside one exchange.
err_code_t mc_sarno_reply_line(mc_info_t* m, int cmd, char* line);

// A command with the command table's code first, then its reply line: one
// exchange.
template <typename... Args>
err_code_t mc_sarno_query(mc_info_t* m, int cmd, char* line, const char* format, Args... args)
{
    err_code_t err = mc_sarno_send(m, format, mc_sarno_code(cmd), args...);
    return err != 0 ? err : mc_sarno_reply(m, cmd, line);
}
