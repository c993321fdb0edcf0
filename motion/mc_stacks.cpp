/*
 * Keeps two save-and-restore stacks in the motion record: one of joystick states and one of
 * position-report states. Each is a byte array that grows by stack_step entries, with an index of
 * its top that is -1 when the stack is empty. A push first makes room, then reads the current
 * state and applies the new one through mc_ops, and stores the old state only once that succeeds;
 * a pop takes the top entry and applies it. Joystick changes go either through one all-axes enable
 * or disable call, or through the controller's joystick queue, where run_queue queues per-axis
 * operations and executes them together.
 */
#include "motion/mc_stacks.h"

#include <cstdint>

#include "base/hooks.h"
#include "motion/mc_ops.h"

namespace {

// Entries added per reallocation; the stacks hold one byte per entry, so this is also the growth
// in bytes.
constexpr std::int32_t stack_step = 10;

// The messages of one caller of the joystick queue.
struct queue_msgs_t {
    // Printf format taking the axis index whose queue call failed.
    const char* queuing;
    const char* executing;
    // This format and the next take the error's name from err_name.
    const char* failed;
    const char* clearing;
};

// One message set per public caller, so the shared helpers print under the name of the function
// the user called.
const queue_msgs_t push_msgs{"mc_push_joystick: error queuing joysticks, axis %d\n",
                             "mc_push_joystick: error executing queue_joystick\n",
                             "mc_push_joystick() failed - %s\n",
                             "mc_push_joystick() failed clearing joystick queue - %s\n"};
const queue_msgs_t pop_msgs{"mc_pop_joystick: error queuing joysticks, axis %d\n",
                            "mc_pop_joystick: error executing queue_joystick\n",
                            "mc_pop_joystick() failed - %s\n",
                            "mc_pop_joystick() failed clearing joystick queue - %s\n"};
const queue_msgs_t restore_msgs{"mc_restore_joystick: error queuing joysticks, axis %d\n",
                                "mc_restore_joystick: error executing queue_joystick\n",
                                "mc_restore_joystick() failed - %s\n",
                                "mc_restore_joystick() failed clearing joystick queue - %s\n"};

// The axes a joystick state switches on. '?' is every joystick axis, and
// its bits are those of axes 0 to 5 as every driver keeps it: reading it as
// eight axes would queue axes 6 and 7, which no joystick has and which a
// six-axis controller refuses.
unsigned joystick_bits(char state) { return static_cast<unsigned char>(state); }

// Queues one operation per wanted axis, then executes the queue. On a
// failure the queue is cleared again, so no half-queued change stays behind.
err_code_t run_queue(mc_info_t* rec, const bool wanted[8], const int ops[8], std::uint16_t axes,
                     const queue_msgs_t& msgs)
{
    // The loop stops at the first queuing error, so axes after a failing one are not queued.
    err_code_t err = 0;
    bool queued = false;
    for (std::uint16_t i = 0; i < axes && err == 0; ++i) {
        if (!wanted[i])
            continue;
        // Records that something was queued, so the queue is cleared only when it can hold
        // entries. With no axis wanted, the execute call still runs on an empty queue.
        queued = true;
        err = mc_ops.mc_queue_joystick(rec, i, ops[i]);
        if (err != 0)
            gl_PrintHook(msgs.queuing, i);
    }
    if (err == 0) {
        // Executes every queued operation together, so the per-axis changes take effect as one
        // step.
        err = mc_ops.mc_queue_joystick(rec, MC_ALL_AXES, MC_JOY_QUEUE_EXECUTE);
        if (err != 0)
            gl_PrintHook("%s", msgs.executing);
    }
    if (err != 0) {
        gl_PrintHook(msgs.failed, err_name(err));
        if (queued) {
            // The clearing error is only printed; the first error is what the caller gets back.
            err_code_t cleared = mc_ops.mc_queue_joystick(rec, MC_ALL_AXES, MC_JOY_QUEUE_CLEAR);
            if (cleared != 0)
                gl_PrintHook(msgs.clearing, err_name(cleared));
        }
    }
    return err;
}

err_code_t apply_joystick(mc_info_t* rec, char state, const queue_msgs_t& msgs)
{
    // An unchanged state makes no controller call at all.
    char current = static_cast<char>(rec->joystick_state);
    if (state == current)
        return 0;
    // All off and all on each take one whole-controller call instead of eight queued operations.
    if (state == 0 || state == MC_JOYSTICK_ALL_ON) {
        err_code_t err =
            state == 0 ? mc_ops.mc_disable_joy(rec, MC_ALL_AXES) : mc_ops.mc_enable_joy(rec, MC_ALL_AXES);
        if (err != 0)
            gl_PrintHook(msgs.failed, err_name(err));
        return err;
    }
    unsigned want = joystick_bits(state), have = joystick_bits(current);
    bool differs[8];
    int ops[8];
    for (unsigned i = 0; i < MC_ALL_AXES; ++i) {
        // Only axes whose bit changes are queued. Example: want 0x05 (axes 0 and 2) against have
        // 0x03 (axes 0 and 1) gives xor 0x06, so axis 1 is queued with MC_JOY_QUEUE_OFF, axis 2
        // with MC_JOY_QUEUE_ON, and axis 0 is left alone.
        differs[i] = ((want ^ have) >> i & 1u) != 0;
        ops[i] = (want >> i & 1u) != 0 ? MC_JOY_QUEUE_ON : MC_JOY_QUEUE_OFF;
    }
    return run_queue(rec, differs, ops, MC_ALL_AXES, msgs);
}

// Makes room for one more entry: the array grows by ten entries when the top
// reaches its end. The size message is printed only for a growth after the
// first allocation.
err_code_t grow_stack(std::uint8_t*& stack, std::int32_t index, std::int32_t& size, const char* size_msg)
{
    // Room exists while the slot above the top is inside the array. Example: size 10 with index 8
    // needs nothing; index 9 grows the array to 20.
    if (index + 1 < size && stack != nullptr)
        return 0;
    bool existed = stack != nullptr;
    // A missing array counts as size 0, so the first push allocates exactly stack_step entries.
    std::int64_t grown = static_cast<std::int64_t>(existed ? size : 0) + stack_step;
    // Refuses a size past the int32 range, and an index the new array still could not hold, such
    // as index 9 or more with no array yet.
    if (grown > INT32_MAX || index + 1 >= grown)
        return ERR_INTERNAL_HV;
    void* p = gl_ReallocHook(stack, static_cast<std::size_t>(grown));
    if (p == nullptr)
        return ERR_NO_MEM;
    stack = static_cast<std::uint8_t*>(p);
    size = static_cast<std::int32_t>(grown);
    if (existed)
        gl_PrintHook(size_msg, size);
    return 0;
}

// Takes the top entry of a stack; false when there is none to take, with
// err telling whether that is an error (an index beyond the array).
bool take_top(std::uint8_t* stack, std::int32_t& index, std::int32_t size, const char* name,
              const char* null_msg, std::uint8_t& top, err_code_t& err)
{
    err = 0;
    // An empty stack (index -1) is not an error: the pop does nothing and returns 0.
    if (index < 0) {
        gl_PrintHook("%s: invalid stack index %d\n", name, index);
        return false;
    }
    if (index >= size) {
        gl_PrintHook("%s: stack index %d >= stack size %d\n", name, index, size);
        err = ERR_INTERNAL_HV;
        return false;
    }
    if (stack == nullptr) {
        gl_PrintHook("%s", null_msg);
        return false;
    }
    // The index moves down only on this successful path; the array keeps its size.
    top = stack[index--];
    return true;
}

err_code_t send_pos_report(mc_info_t* rec, bool on)
{
    return on ? mc_ops.mc_enable_pos_report(rec) : mc_ops.mc_disable_pos_report(rec);
}

} // namespace

err_code_t mc_push_joystick(mc_info_t* rec, char state)
{
    if (rec == nullptr)
        return ERR_MC_NOT_AVAIL;
    // An index below -1 is reset to the empty stack; the push returns 0 without applying the new
    // state.
    if (rec->joystick_stack_index < -1) {
        gl_PrintHook("mc_push_joystick: invalid stack index %d\n", rec->joystick_stack_index);
        rec->joystick_stack_index = -1;
        return 0;
    }
    // Room is made before the state changes, so a failed allocation leaves the controller as it
    // was.
    err_code_t err = grow_stack(rec->joystick_stack, rec->joystick_stack_index, rec->joystick_stack_size,
                                "mc_push_joystick: stack size has increased to %d\n");
    if (err != 0) {
        gl_PrintHook(push_msgs.failed, err_name(err));
        return err;
    }
    // Read before apply_joystick changes anything, since this is the state the matching pop must
    // put back.
    auto current = rec->joystick_state;
    err = apply_joystick(rec, state, push_msgs);
    if (err != 0)
        return err;
    // Stored only after the new state is applied, so a failed change leaves no entry for a pop to
    // undo.
    rec->joystick_stack[++rec->joystick_stack_index] = current;
    return 0;
}

err_code_t mc_pop_joystick(mc_info_t* rec)
{
    if (rec == nullptr)
        return ERR_MC_NOT_AVAIL;
    std::uint8_t state = 0;
    err_code_t err = 0;
    if (!take_top(rec->joystick_stack, rec->joystick_stack_index, rec->joystick_stack_size, "mc_pop_joystick",
                  "mc_pop_joystick: joystick_stack is NULL\n", state, err))
        return err;
    // apply_joystick compares the popped value against the current state, so popping a state that
    // is already in force makes no controller call.
    return apply_joystick(rec, static_cast<char>(state), pop_msgs);
}

err_code_t mc_push_pos_report(mc_info_t* rec, bool on)
{
    if (rec == nullptr)
        return ERR_MC_NOT_AVAIL;
    // Unlike the joystick push, this push goes on with the reset stack and still applies the new
    // state.
    if (rec->pos_report_stack_index < -1) {
        gl_PrintHook("mc_push_pos_report: invalid stack index %d\n", rec->pos_report_stack_index);
        rec->pos_report_stack_index = -1;
    }
    err_code_t err =
        grow_stack(rec->pos_report_stack, rec->pos_report_stack_index, rec->pos_report_stack_size,
                   "mc_push_pos_report: stack size has increased to %d\n");
    if (err != 0)
        return err;
    auto current = rec->pos_report_state;
    err = send_pos_report(rec, on);
    if (err != 0)
        return err;
    rec->pos_report_stack[++rec->pos_report_stack_index] = current;
    return 0;
}

err_code_t mc_pop_pos_report(mc_info_t* rec)
{
    if (rec == nullptr)
        return ERR_MC_NOT_AVAIL;
    std::uint8_t on = 0;
    err_code_t err = 0;
    if (!take_top(rec->pos_report_stack, rec->pos_report_stack_index, rec->pos_report_stack_size,
                  "mc_pop_pos_report", "mc_pop_pos_report: stack is NULL\n", on, err))
        return err;
    // Any nonzero saved byte counts as reports on.
    return send_pos_report(rec, on != 0);
}

err_code_t mc_restore_joystick(mc_info_t* rec, const char flags[8])
{
    if (rec == nullptr || flags == nullptr)
        return ERR_MC_NOT_AVAIL;
    // all ends true only when each of the eight flags is nonzero.
    bool all = true;
    bool wanted[8];
    int ops[8];
    for (int i = 0; i < 8; ++i) {
        all = all && flags[i] != 0;
        wanted[i] = flags[i] != 0;
        // Every operation is MC_JOY_QUEUE_ON; an unflagged axis is simply not queued, so nothing
        // is switched off.
        ops[i] = MC_JOY_QUEUE_ON;
    }
    if (all) {
        err_code_t err = mc_ops.mc_enable_joy(rec, MC_ALL_AXES);
        if (err != 0)
            gl_PrintHook(restore_msgs.failed, err_name(err));
        return err;
    }
    int max_axes = mc_ops.mc_get_max_axes();
    // Clamps the controller's axis count to 0..8, so flags past its last axis are never queued.
    // Example: a count of 6 leaves flags 6 and 7 unused, and a negative count queues nothing
    // before the execute.
    std::uint16_t axes = static_cast<std::uint16_t>(max_axes < 0 ? 0 : max_axes > 8 ? 8 : max_axes);
    return run_queue(rec, wanted, ops, axes, restore_msgs);
}

void mc_get_joystick_flags(mc_info_t* rec, char flags[8])
{
    if (rec == nullptr || flags == nullptr)
        return;
    for (int i = 0; i < 8; ++i)
        flags[i] = static_cast<char>(rec->axis[i].joy_on);
}

bool mc_no_joystick_on(mc_info_t* rec)
{
    if (rec == nullptr)
        return true;
    // Inactive axes are skipped even when joy_on is set; a null record counts as having no
    // joystick on.
    for (const mc_axis_t& a : rec->axis)
        if (a.active != 0 && a.joy_on != 0)
            return false;
    return true;
}
