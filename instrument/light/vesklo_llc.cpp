#include "instrument/light/vesklo_llc.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/hooks.h"
#include "base/serial.h"
#include "base/sleep.h"
#include "config/sysinfo.h"
#include "instrument/board/pardo_regs.h"
#include "instrument/inst_fail.h"
#include "instrument/light/vesklo_reply.h"
#include "platform/clock.h"

namespace {

constexpr int command_buffer = 16;
constexpr unsigned kind2_gap_ms = 100;
constexpr int kind1_handshake_timeout_s = 20;
constexpr int kind2_timeout_s = 40;
// Each of a reply's three lines (the echo, the value line, and kind 1's
// trailer or kind 2's empty line before the value) may take up to the
// port's read time-out to come; a reply still unfinished after that much
// in all is not answered. Each byte alone waits only the read time-out, so
// a unit sending one byte just within it would otherwise hold a reply for
// as many time-outs as the reply may have bytes: half an hour for kind 1,
// over two hours for kind 2.
constexpr std::int64_t reply_lines = 3;
constexpr std::int64_t kind1_reply_limit_ms = reply_lines * kind1_handshake_timeout_s * 1000;
constexpr std::int64_t kind2_reply_limit_ms = reply_lines * kind2_timeout_s * 1000;

bool of_kind(const sysinfo_t* si, int kind) { return si != nullptr && si->llcInstrType == kind; }

bool link_usable(const sysinfo_t* si, int kind)
{
    return of_kind(si, kind) && si->llcInstrLink != SIO_CLOSED;
}

// A unit sends nothing unasked, so what it still sends for a failed reply
// is dropped: before each command is written, what is waiting, and for a
// kind-1 unit what arrives within this settle time before a failed reply
// returns (a kind-2 unit's own pause and clearing after every reply do that
// for it, but not for a reply later still). A reply begun up to 100 ms
// after the reader gave up is taken whole, the longest (three lines of 15
// characters and CR LF) taking 53 ms on the wire at 9600 baud. A command
// that did not go out whole is not answered: the unit acts on its last
// byte.
constexpr std::uint32_t vesk_settle_ms = 200;

// The reply's bytes, each within the port's read time-out and within what
// is left of the reply's limit since its reading began, so that the reply
// ends by its limit.
vesk_byte_source_t vesk_port_bytes(sio_handle_t link, std::int64_t limit_ms)
{
    const std::int64_t deadline = pf_monotonic_usec() + limit_ms * 1000;
    return [link, deadline](char* c) {
        const std::int64_t left_ms = (deadline - pf_monotonic_usec()) / 1000;
        std::size_t got = 0;
        return left_ms > 0 &&
               sio_read_data_within(link, c, 1, &got, static_cast<std::uint32_t>(left_ms)) == 0 && got == 1;
    };
}

// The command with its line end, as one send; longer commands than the
// unit's buffer are refused.
err_code_t send_command(sysinfo_t* si, const char* command, char line_end)
{
    if (command == nullptr)
        return ERR_INVALID_PARAM;
    std::size_t n = std::strlen(command);
    if (n > command_buffer - 2)
        return ERR_INVALID_PARAM;
    char text[command_buffer] = {};
    std::memcpy(text, command, n);
    if (command[0] == 'S')
        text[n++] = line_end;
    return sio_send_data(si->llcInstrLink, text, n, nullptr) == 0 ? 0 : ERR_LLC_INSTR_COMM;
}

err_code_t close_llc_link(sysinfo_t* si, int kind)
{
    if (!of_kind(si, kind))
        return ERR_INVALID_PARAM;
    // A port that is closed already does no harm.
    sio_close(&si->llcInstrLink);
    si->llcInstrLink = SIO_CLOSED;
    return 0;
}

// Opens and sets up the port; false when any step fails. `failed_setup`
// names whether the failing step was the baud rate or the flow control.
bool open_link(sysinfo_t* si, bool* failed_setup)
{
    *failed_setup = false;
    if (sio_open(si->llcInstrPort, &si->llcInstrLink) != 0 ||
        sio_init_xonxoff(si->llcInstrLink, nullptr) != 0)
        return false;
    *failed_setup = sio_set_baud(si->llcInstrLink, 9600) != 0 || sio_xonxoff_off(si->llcInstrLink) != 0;
    return !*failed_setup;
}

// A reply to "F", then "H" when that was not good.
err_code_t query_f_then_h(sysinfo_t* si, err_code_t (*write)(sysinfo_t*, const char*),
                          err_code_t (*read)(sysinfo_t*, const char*, int*))
{
    int value = 0;
    err_code_t err = write(si, "F");
    if (err == 0)
        err = read(si, "F", &value);
    if (err == 0)
        return 0;
    err = write(si, "H");
    return err != 0 ? err : read(si, "H", &value);
}

} // namespace

err_code_t llc_kind1_open(sysinfo_t* si)
{
    if (!of_kind(si, LLC_INSTR_KRV55))
        return ERR_INVALID_PARAM;
    bool setup = false;
    if (!open_link(si, &setup)) {
        if (setup)
            gl_PrintHook("serial setup failed: %s\n", std::strerror(errno));
        close_llc_link(si, LLC_INSTR_KRV55);
        return ERR_LLC_INSTR_COMM;
    }
    return 0;
}

err_code_t llc_kind1_close(sysinfo_t* si) { return close_llc_link(si, LLC_INSTR_KRV55); }

err_code_t llc_kind1_write(sysinfo_t* si, const char* command)
{
    if (!link_usable(si, LLC_INSTR_KRV55))
        return ERR_INVALID_PARAM;
    sio_drop_waiting_input(si->llcInstrLink, vesk_settle_ms);
    return send_command(si, command, '\n');
}

err_code_t llc_kind1_read_reply(sysinfo_t* si, const char* command, int* value)
{
    if (!link_usable(si, LLC_INSTR_KRV55) || command == nullptr)
        return ERR_INVALID_PARAM;
    err_code_t err =
        vesk_kind1_parse(command, vesk_port_bytes(si->llcInstrLink, kind1_reply_limit_ms), value);
    if (err != 0)
        sio_drop_late_input(si->llcInstrLink, vesk_settle_ms);
    return err;
}

err_code_t llc_kind1_handshake(sysinfo_t* si)
{
    if (!link_usable(si, LLC_INSTR_KRV55))
        return ERR_INVALID_PARAM;
    err_code_t err = sio_set_timeout(si->llcInstrLink, kind1_handshake_timeout_s);
    return err != 0 ? err : query_f_then_h(si, llc_kind1_write, llc_kind1_read_reply);
}

err_code_t llc_kind2_open(sysinfo_t* si)
{
    if (!of_kind(si, LLC_INSTR_KRV55_B))
        return ERR_INVALID_PARAM;
    bool setup = false;
    if (!open_link(si, &setup) || sio_set_timeout(si->llcInstrLink, kind2_timeout_s) != 0) {
        close_llc_link(si, LLC_INSTR_KRV55_B);
        return ERR_LLC_INSTR_COMM;
    }
    return 0;
}

err_code_t llc_kind2_close(sysinfo_t* si) { return close_llc_link(si, LLC_INSTR_KRV55_B); }

err_code_t llc_kind2_write(sysinfo_t* si, const char* command)
{
    if (!link_usable(si, LLC_INSTR_KRV55_B))
        return ERR_INVALID_PARAM;
    sio_drop_waiting_input(si->llcInstrLink, vesk_settle_ms);
    err_code_t err = send_command(si, command, '\r');
    u_sleep(kind2_gap_ms);
    return err;
}

err_code_t llc_kind2_read_reply(sysinfo_t* si, const char* command, int* value)
{
    if (!link_usable(si, LLC_INSTR_KRV55_B) || command == nullptr)
        return ERR_INVALID_PARAM;
    err_code_t err =
        vesk_kind2_parse(command, vesk_port_bytes(si->llcInstrLink, kind2_reply_limit_ms), value);
    // The unit may still be talking after a bad reply; what is left goes.
    u_sleep(kind2_gap_ms);
    if (sio_clear_buffer(si->llcInstrLink) != 0)
        return ERR_LLC_INSTR_COMM;
    return err;
}

err_code_t llc_kind2_handshake(sysinfo_t* si)
{
    if (!link_usable(si, LLC_INSTR_KRV55_B))
        return ERR_INVALID_PARAM;
    err_code_t err = llc_kind2_write(si, "\r");
    if (err == 0 && sio_clear_buffer(si->llcInstrLink) != 0)
        err = ERR_LLC_INSTR_COMM;
    if (err == 0)
        err = query_f_then_h(si, llc_kind2_write, llc_kind2_read_reply);
    if (err != 0)
        close_llc_link(si, LLC_INSTR_KRV55_B);
    return err;
}

err_code_t veskInitLLC(sysinfo_t* si)
{
    if (si == nullptr)
        return inst_fail("veskInitLLC", ERR_INVALID_PARAM);
    err_code_t (*open)(sysinfo_t*) = nullptr;
    err_code_t (*handshake)(sysinfo_t*) = nullptr;
    err_code_t (*close)(sysinfo_t*) = nullptr;
    switch (si->llcInstrType) {
    case LLC_INSTR_NONE:
        gl_PrintHook("veskInitLLC: No LLC hardware.  SW LLC Unavailable.\n");
        return 0;
    case LLC_INSTR_KRV55:
        open = llc_kind1_open;
        handshake = llc_kind1_handshake;
        close = llc_kind1_close;
        break;
    case LLC_INSTR_KRV55_B:
        open = llc_kind2_open;
        handshake = llc_kind2_handshake;
        close = llc_kind2_close;
        break;
    default:
        return inst_fail("veskInitLLC", ERR_INVALID_LLC_INSTR);
    }
    if (si->llcInstrLink != 0)
        close(si);
    err_code_t err = open(si);
    if (err == 0)
        err = handshake(si);
    if (err != 0)
        return inst_fail("veskInitLLC", err);
    // veskSetLLC reports its own failure.
    err = veskSetLLC(si, si->llc[0].rangeMin);
    if (err != 0)
        close(si);
    return err;
}

err_code_t veskSetLLC(sysinfo_t* si, int level)
{
    if (!pardo_hw_initialised()) {
        gl_PrintHook("veskSetLLC() failed - Pardo register layer not initialised\n");
        return PARDO_NOT_INITIALISED;
    }
    if (si == nullptr)
        return inst_fail("veskSetLLC", ERR_INVALID_PARAM);
    err_code_t (*write)(sysinfo_t*, const char*) = nullptr;
    err_code_t (*read)(sysinfo_t*, const char*, int*) = nullptr;
    switch (si->llcInstrType) {
    case LLC_INSTR_NONE:
        return 0;
    case LLC_INSTR_KRV55:
        write = llc_kind1_write;
        read = llc_kind1_read_reply;
        break;
    case LLC_INSTR_KRV55_B:
        write = llc_kind2_write;
        read = llc_kind2_read_reply;
        break;
    default:
        return inst_fail("veskSetLLC", ERR_INVALID_LLC_INSTR);
    }
    char command[command_buffer];
    std::snprintf(command, sizeof command, "S%d", level);
    int value = 0;
    err_code_t err = write(si, command);
    if (err == 0)
        err = read(si, command, &value);
    if (err != 0)
        return inst_fail("veskSetLLC", err);
    pardo_set_cached_llc(level);
    return 0;
}
