/*
 * Connects a motion-info record to a PMAC board, prepares the board for host control, and later
 * releases it. The open closes any handle the record already holds, parses the device text into a
 * board number, opens it through the board table and stores that number XORed with
 * MC_PMAC_HANDLE_TAG as the handle. set_up_board then reads the firmware version, which
 * has_interrupt_var needs before any interrupt variable is written. It also leaves stand-alone
 * mode and hooks an interrupt event. The close undoes these steps only when no other record still
 * holds the board, and the flush recovers the board number from a handle with the same XOR.
 */
#include "motion/drivers/pmac_open.h"

#include "base/hooks.h"
#include "motion/drivers/pmac_access.h"
#include "motion/drivers/pmac_comm.h"
#include "motion/drivers/pmac_library.h"
#include "motion/drivers/pmac_vars.h"

namespace {

bool has_interrupt_var(const mc_info_t& m, int id)
{
    // Asks the variable map only whether the id exists for the record's firmware version; the null
    // outputs mean just the answer code is used.
    return mc_pmac_interrupt_var_map(id, nullptr, nullptr, nullptr, m.fw_major, m.fw_minor) == 0;
}

// A write of an interrupt variable that the firmware has; one that it
// lacks counts as done.
err_code_t put_interrupt_var(mc_info_t* m, int id, long value)
{
    if (!has_interrupt_var(*m, id))
        return 0;
    err_code_t err = mc_pmac_put_interrupt_var_long(m, id, value);
    // A wrong-version answer from the write counts as success, just like a variable the firmware
    // lacks.
    return err == ERR_MC_WRONG_VERSION ? 0 : err;
}

err_code_t read_version(mc_info_t* m, int id, std::uint16_t* part)
{
    // The current part goes in as the read's starting value. The part is overwritten, truncated to
    // 16 bits, only when the read succeeds.
    long value = *part;
    err_code_t err = mc_pmac_get_general_var_long(m, id, &value);
    if (err == 0)
        *part = static_cast<std::uint16_t>(value);
    return err;
}

// Steps after the open, on the open board.
err_code_t set_up_board(mc_info_t* m, const char* device, std::int32_t board)
{
    if (err_code_t err = read_version(m, MC_PMAC_GEN_FW_MAJOR, &m->fw_major)) {
        gl_PrintHook("mc_open_comm_pmac() error getting major version number for PMAC board %s err=%d\n",
                     device, err);
        return ERR_MC_COMM;
    }
    if (err_code_t err = read_version(m, MC_PMAC_GEN_FW_MINOR, &m->fw_minor)) {
        gl_PrintHook("mc_open_comm_pmac() error getting minor version number for PMAC board %s err=%d\n",
                     device, err);
        return ERR_MC_COMM;
    }
    if (err_code_t err = mc_pmac_put_general_var_long(m, MC_PMAC_GEN_STAND_ALONE, 0)) {
        gl_PrintHook("mc_open_comm_pmac() error setting stand alone mode for PMAC board %s err=%d\n", device,
                     err);
        return ERR_MC_COMM;
    }
    if (err_code_t err = put_interrupt_var(m, MC_PMAC_INTR_CHARS_WAITING, 0))
        return err;
    if (err_code_t err = put_interrupt_var(m, MC_PMAC_INTR_HOST_LINK, 1))
        return err;
    pf_event_t event = 0;
    // Failing to create an event is not an error: the board is then used without an interrupt
    // event.
    if (!pf_event_create(&event, true, false, nullptr))
        return 0;
    // A nonzero answer means the hook took and the record keeps the event; otherwise the event is
    // closed here so it is not leaked.
    if (mc_pmac_intr_init(board, event) != 0)
        m->intr_event = event;
    else
        pf_event_close(event);
    return 0;
}

} // namespace

err_code_t mc_open_comm_pmac(sysinfo_t* si, const char* device, bool, bool)
{
    // A null system record and a missing motion record both give ERR_MC_NOT_AVAIL.
    mc_info_t* m = si == nullptr ? nullptr : si->motionCtrlInfo;
    if (m == nullptr)
        return ERR_MC_NOT_AVAIL;
    if (m->kind != MC_KIND_PMAC)
        return ERR_MC_WRONG_MC;
    if (m->handle != -1)
        mc_close_comm_pmac(si, m);
    const char* shown = device == nullptr ? "(null)" : device;
    std::int32_t board = 0;
    // A device text that does not parse is reported like a failed open, as ERR_MC_COMM, with
    // ERR_PARAM_OUT_OF_RANGE shown in the message.
    err_code_t err =
        mc_pmac_parse_device(device, &board) ? mc_pmac_open_device(board, &m->state) : ERR_PARAM_OUT_OF_RANGE;
    if (err != 0) {
        gl_PrintHook("mc_open_comm_pmac() error opening %s err=%d\n", shown, err);
        return ERR_MC_COMM;
    }
    // The handle is set before set-up, so a set-up failure leaves it set for the close to undo.
    m->handle = board ^ MC_PMAC_HANDLE_TAG;
    return set_up_board(m, shown, board);
}

err_code_t mc_close_comm_pmac(sysinfo_t*, mc_info_t* m)
{
    if (m == nullptr)
        return ERR_MC_NOT_AVAIL;
    if (m->kind != MC_KIND_PMAC)
        return ERR_MC_WRONG_MC;
    if (m->handle == -1)
        return 0;
    std::int32_t board = 0;
    mc_pmac_get_device(m, &board);
    const mc_pmac_device_t* d = mc_pmac_find_device(board);
    // Another record holds the board: it stays connected, its interrupt hooked.
    bool shared = d != nullptr && d->open_count > 1;
    // A board missing from the table skips both writes, and so does a shared one.
    if (d != nullptr && !shared) {
        if (err_code_t err = put_interrupt_var(m, MC_PMAC_INTR_HOST_LINK, 0))
            return err;
        if (err_code_t err = mc_pmac_put_general_var_long(m, MC_PMAC_GEN_STAND_ALONE, 1))
            return err;
    }
    // The record's own event is always closed, but the board's interrupt is ended only when no
    // other record shares it.
    if (m->intr_event != 0) {
        if (!shared)
            mc_pmac_intr_term(board);
        pf_event_close(m->intr_event);
        m->intr_event = 0;
    }
    err_code_t err = mc_pmac_close_device(board);
    // The record's open is counted off (or was never in the table): the
    // handle must not reach the board again.
    if (err == 0 || err == ERR_PMAC_DEVICE_STILL_OPEN || err == ERR_PMAC_DEVICE_NOT_OPENED)
        m->handle = -1;
    return err;
}

err_code_t mc_flush_comm_pmac(std::int64_t handle)
{
    if (mc_pmac_library_loaded())
        mc_pmac_entry_points.PmacFlush(static_cast<std::int32_t>(handle ^ MC_PMAC_HANDLE_TAG));
    return 0;
}
