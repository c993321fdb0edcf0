/*
 * Each public accessor builds a family_t that binds one map function to its id and motor. prepare
 * turns the record into a board number and a letter/number variable of the required kind. The get
 * and put templates then call the value-type wrapper and print any failure. The action handshake
 * is built from the action accessors: it writes a request and polls the toggle, then polls the
 * busy word.
 */
#include "motion/drivers/pmac_access.h"

#include "base/hooks.h"
#include "base/sleep.h"
#include "motion/drivers/pmac_comm.h"
#include "motion/drivers/pmac_vars.h"
#include "motion/mc_ops.h"

namespace {

struct target_t {
    std::int32_t board = -1;
    char letter = 0;
    std::uint16_t number = MC_PMAC_NO_VAR;
};

// A family's map, bound to the id (and motor) of one access.
struct family_t {
    // The builders below set exactly one of plain and motor. map calls motor when it is non-null
    // and plain otherwise, passing the record's firmware version so that one id can map to
    // different variables on different firmware.
    err_code_t (*plain)(int, char*, std::uint16_t*, char*, std::uint16_t, std::uint16_t);
    err_code_t (*motor)(int, int, char*, std::uint16_t*, char*, std::uint16_t, std::uint16_t);
    int id;
    int motor_num;

    err_code_t map(char* letter, std::uint16_t* number, char* kind, const mc_info_t& m) const
    {
        if (motor != nullptr)
            return motor(id, motor_num, letter, number, kind, m.fw_major, m.fw_minor);
        return plain(id, letter, number, kind, m.fw_major, m.fw_minor);
    }
};

// The action map takes no firmware version, so this adapter drops the two version arguments to fit
// the plain signature.
err_code_t action_map(int id, char* letter, std::uint16_t* number, char* kind, std::uint16_t, std::uint16_t)
{
    return mc_pmac_action_var_map(id, letter, number, kind);
}

family_t action(int id) { return {action_map, nullptr, id, 0}; }
family_t general(int id) { return {mc_pmac_general_var_map, nullptr, id, 0}; }
family_t interrupt(int id) { return {mc_pmac_interrupt_var_map, nullptr, id, 0}; }
family_t joy(int id) { return {mc_pmac_joy_var_map, nullptr, id, 0}; }
family_t config(int id) { return {mc_pmac_config_var_map, nullptr, id, 0}; }
family_t motor(int id, int m) { return {nullptr, mc_pmac_motor_var_map, id, m}; }
family_t motor_config(int id, int m) { return {nullptr, mc_pmac_motor_config_var_map, id, m}; }

// Fails in order: bad record or kind, then an id the map rejects, then a kind mismatch. For
// example, a long accessor on an id mapped as double gives ERR_PMAC_WRONG_VAR_TYPE and nothing is
// read or written. kind starts as MC_PMAC_KIND_NONE, so a map that sets no kind also mismatches.
err_code_t prepare(const mc_info_t* m, const family_t& family, char want, target_t* t)
{
    if (err_code_t err = mc_pmac_get_device(m, &t->board))
        return err;
    char kind = MC_PMAC_KIND_NONE;
    if (err_code_t err = family.map(&t->letter, &t->number, &kind, *m))
        return err;
    return kind == want ? 0 : ERR_PMAC_WRONG_VAR_TYPE;
}

err_code_t report_accessor(const char* accessor, err_code_t err)
{
    if (err != 0)
        gl_PrintHook("%s() failed - %s\n", accessor, err_name(err));
    return err;
}

// The wrappers by value type.
err_code_t read_var(const target_t& t, long* value, std::int32_t* state)
{
    // The same pointer is both the default and the destination, so it is dereferenced here; get
    // rules out null before calling.
    return mc_pmac_get_var_long(t.board, t.letter, t.number, *value, state, value);
}
err_code_t read_var(const target_t& t, double* value, std::int32_t* state)
{
    return mc_pmac_get_var_double(t.board, t.letter, t.number, *value, state, value);
}
err_code_t write_var(const target_t& t, long value, std::int32_t* state)
{
    return mc_pmac_set_var_long(t.board, t.letter, t.number, value, state);
}
err_code_t write_var(const target_t& t, double value, std::int32_t* state)
{
    return mc_pmac_set_var_double(t.board, t.letter, t.number, value, state);
}

template <class T>
err_code_t get(const char* accessor, mc_info_t* m, const family_t& family, char kind, T* value)
{
    target_t t;
    err_code_t err = prepare(m, family, kind, &t);
    // Null value is checked only after prepare, so a bad record or id is reported ahead of
    // ERR_INVALID_PARAM.
    if (err == 0 && value == nullptr)
        err = ERR_INVALID_PARAM;
    if (err == 0)
        err = read_var(t, value, &m->state);
    return report_accessor(accessor, err);
}

template <class T>
err_code_t put(const char* accessor, mc_info_t* m, const family_t& family, char kind, T value)
{
    target_t t;
    err_code_t err = prepare(m, family, kind, &t);
    if (err == 0)
        err = write_var(t, value, &m->state);
    return report_accessor(accessor, err);
}

constexpr char L = MC_PMAC_KIND_LONG;
constexpr char DBL = MC_PMAC_KIND_DOUBLE;

} // namespace

err_code_t mc_pmac_get_device(const mc_info_t* m, std::int32_t* board)
{
    if (m == nullptr || m->handle == -1)
        return ERR_MC_NOT_AVAIL;
    if (m->kind != MC_KIND_PMAC)
        return ERR_MC_WRONG_MC;
    if (board != nullptr)
        *board = static_cast<std::int32_t>(m->handle ^ MC_PMAC_HANDLE_TAG);
    return 0;
}

err_code_t mc_pmac_get_action_var_long(mc_info_t* m, int id, long* value)
{
    return get("mc_pmac_get_action_var_long", m, action(id), L, value);
}

err_code_t mc_pmac_get_config_var_long(mc_info_t* m, int id, long* value)
{
    return get("mc_pmac_get_config_var_long", m, config(id), L, value);
}

err_code_t mc_pmac_get_config_var_string(mc_info_t* m, int id, char text[5])
{
    target_t t;
    // Requires the STRING kind but reads the variable as a long with default 0, not from the
    // caller's buffer, then unpacks it: a value of 0x41424344 gives 'D', 'C', 'B', 'A'. On any
    // error text is left untouched.
    err_code_t err = prepare(m, config(id), MC_PMAC_KIND_STRING, &t);
    if (err == 0 && text == nullptr)
        err = ERR_INVALID_PARAM;
    long value = 0;
    if (err == 0)
        err = mc_pmac_get_var_long(t.board, t.letter, t.number, 0, &m->state, &value);
    if (err == 0) {
        auto bits = static_cast<unsigned long>(value);
        for (int i = 0; i < 4; ++i)
            text[i] = static_cast<char>((bits >> (8 * i)) & 0xFF);
        text[4] = '\0';
    }
    return report_accessor("mc_pmac_get_config_var_string", err);
}

err_code_t mc_pmac_get_general_var_long(mc_info_t* m, int id, long* value)
{
    return get("mc_pmac_get_general_var_long", m, general(id), L, value);
}

err_code_t mc_pmac_get_interrupt_var_long(mc_info_t* m, int id, long* value)
{
    return get("mc_pmac_get_interrupt_var_long", m, interrupt(id), L, value);
}

err_code_t mc_pmac_get_motor_config_var_long(mc_info_t* m, int id, int motor_num, long* value)
{
    return get("mc_pmac_get_motor_config_var_long", m, motor_config(id, motor_num), L, value);
}

err_code_t mc_pmac_get_motor_var_double(mc_info_t* m, int id, int motor_num, double* value)
{
    return get("mc_pmac_get_motor_var_double", m, motor(id, motor_num), DBL, value);
}

err_code_t mc_pmac_get_motor_var_long(mc_info_t* m, int id, int motor_num, long* value)
{
    return get("mc_pmac_get_motor_var_long", m, motor(id, motor_num), L, value);
}

err_code_t mc_pmac_put_action_var_long(mc_info_t* m, int id, long value)
{
    return put("mc_pmac_put_action_var_long", m, action(id), L, value);
}

err_code_t mc_pmac_put_general_var_long(mc_info_t* m, int id, long value)
{
    return put("mc_pmac_put_general_var_long", m, general(id), L, value);
}

err_code_t mc_pmac_put_interrupt_var_long(mc_info_t* m, int id, long value)
{
    return put("mc_pmac_put_interrupt_var_long", m, interrupt(id), L, value);
}

err_code_t mc_pmac_put_joy_var_long(mc_info_t* m, int id, long value)
{
    return put("mc_pmac_put_joy_var_long", m, joy(id), L, value);
}

err_code_t mc_pmac_put_motor_var_double(mc_info_t* m, int id, int motor_num, double value)
{
    return put("mc_pmac_put_motor_var_double", m, motor(id, motor_num), DBL, value);
}

err_code_t mc_pmac_put_motor_var_long(mc_info_t* m, int id, int motor_num, long value)
{
    return put("mc_pmac_put_motor_var_long", m, motor(id, motor_num), L, value);
}

err_code_t mc_pmac_run_action(mc_info_t* m, int action_number, bool flag, bool wait, int timeout_ms)
{
    // For timeout_ms 5000, allowed is 20 polls of 250 ms. Integer division drops the remainder, so
    // 1100 ms allows 4.
    const int allowed = timeout_ms / MC_PMAC_ACTION_POLL_MS;
    int done = 0;
    long first = 0;
    long last = 0;
    bool toggle_read = false;
    bool taken = false;
    // If the record is not ready or the toggle cannot be read, first stays 0 and toggle_read stays
    // false, which keeps the toggle message at the end from printing.
    err_code_t err = mc_check_ready(m);
    if (err == 0)
        err = mc_pmac_get_action_var_long(m, MC_PMAC_ACTION_TOGGLE, &first);
    if (err == 0) {
        toggle_read = true;
        last = first;
    }
    // With a zero toggle nothing is written and err stays 0; only the toggle message at the end
    // reports it. Each write below runs only if the one before succeeded.
    if (err == 0 && first != 0) {
        err = mc_pmac_put_action_var_long(m, MC_PMAC_ACTION_PENDING, 1);
        if (err == 0)
            err = mc_pmac_put_action_var_long(m, MC_PMAC_ACTION_FLAG, flag ? 1 : 0);
        if (err == 0)
            err = mc_pmac_put_action_var_long(m, MC_PMAC_ACTION_NUMBER, action_number);
        while (err == 0) {
            err = mc_pmac_get_action_var_long(m, MC_PMAC_ACTION_TOGGLE, &last);
            if (err != 0 || last == 0)
                break;
            if (last != first) {
                taken = true;
                break;
            }
            u_sleep(MC_PMAC_ACTION_POLL_MS);
            if (++done >= allowed)
                break;
        }
        // The wait gets what is left of the budget: a toggle that changed after 3 polls of a 5000
        // ms budget leaves 5000 - 750 = 4250 ms, which is 17 polls.
        if (err == 0 && last != 0) {
            // Even a request taken at once counts as late when no poll was allowed.
            if (done >= allowed)
                err = ERR_MC_RECV_TIMEOUT;
            else if (taken && wait)
                err = mc_pmac_wait_for_action(m, timeout_ms - MC_PMAC_ACTION_POLL_MS * done);
        }
    }
    if (err != 0)
        gl_PrintHook("mc_pmac_run_action(%d) failed - %s\n\t%d msec\n", action_number, err_name(err),
                     timeout_ms);
    // Prints both toggle readings when the toggle was 0 at the start or never moved from its first
    // value. A toggle that dropped to 0 mid-poll differs from first and does not trigger it.
    if (toggle_read && (first == 0 || last == first))
        gl_PrintHook("mc_pmac_run_action(%d) failed - Toggle Flag %ld, %ld\n", action_number, first, last);
    return err;
}

err_code_t mc_pmac_wait_for_action(mc_info_t* m, int timeout_ms)
{
    const int allowed = timeout_ms / MC_PMAC_ACTION_POLL_MS;
    int done = 0;
    long busy = 1;
    err_code_t err = 0;
    for (;;) {
        // Readiness is rechecked before every read, so a record that stops being ready mid-wait
        // ends the loop with that error.
        err = mc_check_ready(m);
        if (err == 0)
            err = mc_pmac_get_action_var_long(m, MC_PMAC_ACTION_BUSY, &busy);
        if (err != 0 || busy == 0)
            break;
        u_sleep(MC_PMAC_ACTION_POLL_MS);
        if (++done >= allowed)
            break;
    }
    // With 4250 ms, busy still non-zero when the 17th sleep ends gives the timeout; busy is not
    // read again after the last sleep.
    if (err == 0 && done >= allowed)
        err = ERR_MC_RECV_TIMEOUT;
    if (err != 0)
        gl_PrintHook("mc_pmac_wait_for_action() failed - %s\n\t%d msec\n", err_name(err), timeout_ms);
    return err;
}
