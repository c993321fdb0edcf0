/*
 * Turns the rows of a parsed controls file into control sets, chooses the set that matches a data
 * file, and checks that a set's centre and radius fit the record they later go into. Cells map to
 * fields by position through set_value, which both the parser and the printer use. The first seven
 * cells fill named fields and the next sixteen fill control. Each failure is reported through
 * tool_error before the caller sees -1, false or a field name.
 */
#include "tool/control_set.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tool/tool_error.h"

namespace {

constexpr int SET_VALUES = 23;
constexpr double LARGEST_FLOAT = 3.4028234663852886e38;

// These are cell positions 0 to 6 in file order. set_value sends position 7 onward into control,
// so k = 9 (the 10th cell) is control[2].
constexpr double control_set_t::*leading_fields[] = {
    &control_set_t::zoom_mag, &control_set_t::zoom_tol, &control_set_t::cam_width, &control_set_t::cam_height,
    &control_set_t::center_x, &control_set_t::center_y, &control_set_t::radius,
};
constexpr int LEADING_FIELDS = sizeof leading_fields / sizeof leading_fields[0];
static_assert(LEADING_FIELDS + 16 == SET_VALUES);

double& set_value(control_set_t& set, int k)
{
    return k < LEADING_FIELDS ? set.*leading_fields[k] : set.control[k - LEADING_FIELDS];
}

// These are the same blanks isspace gives in the C locale, which strtod skips, so the scan and
// strtod agree on where the number starts.
bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A cell is a number when the decimal conversion consumes its whole text:
// leading blanks, sign, digits with an optional point, optional exponent.
// Hexadecimal, infinity and NaN spellings are not numbers here. An empty
// text converts to 0, as the conversion of nothing does.
bool cell_value(const char* text, double* value)
{
    *value = 0.0;
    if (!text || *text == '\0')
        return true;
    const char* p = text;
    while (is_blank(*p))
        ++p;
    if (*p == '+' || *p == '-')
        ++p;
    int digits = 0;
    for (; is_digit(*p); ++p)
        ++digits;
    if (*p == '.') {
        for (++p; is_digit(*p); ++p)
            ++digits;
    }
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        if (*q == '+' || *q == '-')
            ++q;
        if (is_digit(*q)) {
            while (is_digit(*q))
                ++q;
            p = q;
        }
    }
    if (*p != '\0')
        return false;
    // The scan has shown that strtod will use the whole text. Overflow yields infinity, which the
    // negated test refuses along with anything past the largest float; an underflow toward 0 is
    // kept.
    double v = std::strtod(text, nullptr);
    if (!(std::fabs(v) <= LARGEST_FLOAT))
        return false;
    *value = v;
    return true;
}

void value_out_of_range(const char* field, double value)
{
    char text[64];
    // Writes the shortest round-trip text, e.g. 1e10 as "1e+10", with one byte held back for the
    // terminator.
    auto end = std::to_chars(text, text + sizeof text - 1, value).ptr;
    *end = '\0';
    tool_error("Control value %s = %s is out of range\n", field, text);
}

// Whether a value keeps its meaning when truncated to an int.
bool truncates_to_int(double v) { return v > -2147483649.0 && v < 2147483648.0; }
// The bounds are open, so -32768.9 truncates to -32768 and 32767.9 to 32767, while 32768 is
// refused.
bool truncates_to_int16(double v) { return v > -32769.0 && v < 32768.0; }

} // namespace

int parse_control_sets(const sg_grid_t* grid, control_set_t* sets, int* count)
{
    // Zeroing first means short rows leave 0 in their missing fields, and every slot is cleared
    // even when the parse fails.
    std::memset(sets, 0, sizeof(control_set_t) * MAX_CONTROL_SETS);
    *count = 0;
    for (int r = 0; r < grid->n_rows && *count < MAX_CONTROL_SETS; ++r) {
        const sg_row_t& row = grid->rows[r];
        if (row.n_cells < MIN_CONTROL_CELLS)
            continue;
        if (row.cells[0] && row.cells[0][0] == '#')
            continue;
        control_set_t& set = sets[*count];
        // Every cell is checked, even past the 23rd where nothing is stored. The first bad cell
        // ends the parse, and the half-filled set is not counted.
        for (int c = 0; c < row.n_cells; ++c) {
            double v;
            if (!cell_value(row.cells[c], &v)) {
                tool_error("Controls file contains an invalid number \"%s\"\n", row.cells[c]);
                return -1;
            }
            if (c < SET_VALUES)
                set_value(set, c) = v;
        }
        ++*count;
    }
    return 0;
}

void print_control_set(const control_set_t* set)
{
    // set_value needs a non-const set, so it reads a copy; k starts at 1 to skip zoom_mag.
    control_set_t copy = *set;
    std::printf("Control values:\n");
    for (int k = 1; k < SET_VALUES; ++k)
        std::printf("%g\n", set_value(copy, k));
}

int select_control_set(const control_set_t* sets, int count, double zoom_mag, int cam_width, int cam_height)
{
    for (int i = 0; i < count; ++i) {
        const control_set_t& s = sets[i];
        // The camera size is truncated only for a set whose zoom matches.
        if (!(std::fabs(s.zoom_mag - zoom_mag) <= s.zoom_tol))
            continue;
        if (!truncates_to_int(s.cam_width)) {
            value_out_of_range("cam_width", s.cam_width);
            return -1;
        }
        // Width is compared before height is range-checked, so a set whose width differs is passed
        // over without its height ever being named.
        if (static_cast<int>(s.cam_width) != cam_width)
            continue;
        if (!truncates_to_int(s.cam_height)) {
            value_out_of_range("cam_height", s.cam_height);
            return -1;
        }
        if (static_cast<int>(s.cam_height) == cam_height)
            return i;
    }
    tool_error("Cannot find control values that match the input data attributes\n");
    return -1;
}

const char* control_set_misfit(const control_set_t* set, double* value)
{
    if (!truncates_to_int16(set->center_x)) {
        *value = set->center_x;
        return "center_x";
    }
    // The set counts rows from the bottom of the camera, the record from the top.
    if (!truncates_to_int16(set->cam_height - set->center_y - 1.0)) {
        *value = set->center_y;
        return "center_y";
    }
    // The rounded r*r must stay at or below 2147483647: 46340.9 passes and 46341 fails, and a NaN
    // radius fails this test too.
    if (!(set->radius * set->radius + 0.5 < 2147483648.0)) {
        *value = set->radius;
        return "radius";
    }
    return nullptr;
}

bool check_control_set_fields(const control_set_t* set)
{
    double value = 0.0;
    const char* field = control_set_misfit(set, &value);
    if (field)
        value_out_of_range(field, value);
    return field == nullptr;
}
