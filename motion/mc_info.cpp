/*
 * Looks up axes by label and frees the heap parts of a motion-info record; each pointer is nulled
 * after freeing, so a second release does nothing.
 */
#include "motion/mc_info.h"

#include "base/hooks.h"

namespace {

// Empties the table's contents before freeing the table itself.
void free_lut(arr_fpair_t** lut)
{
    if (*lut == nullptr)
        return;
    arr_fpair_free(*lut);
    gl_FreeHook(*lut);
    *lut = nullptr;
}

// Resets the size to 0 along with the pointer, so the record never holds a size for a freed stack.
void free_stack(std::uint8_t** stack, std::int32_t* size)
{
    if (*stack != nullptr)
        gl_FreeHook(*stack);
    *stack = nullptr;
    *size = 0;
}

} // namespace

std::uint16_t mc_find_axis(const mc_info_t* m, char letter)
{
    for (std::uint16_t i = 0; i < MC_N_AXES; ++i)
        if (m->axis[i].active != 0 && m->axis[i].label == letter)
            return i;
    return MC_AXIS_NOT_FOUND;
}

void mc_info_release(mc_info_t* m)
{
    if (m == nullptr)
        return;
    free_stack(&m->joystick_stack, &m->joystick_stack_size);
    free_stack(&m->pos_report_stack, &m->pos_report_stack_size);
    for (mc_axis_t& a : m->axis) {
        free_lut(&a.cmd_lut);
        free_lut(&a.report_lut);
    }
}
