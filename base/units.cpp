/*
 * Converts lengths, interferometer counts and decimal scales through one compile-time table that
 * gives, for each unit code, how many of that unit make one SI base unit. A conversion from code a
 * to code b multiplies by factor[b] / factor[a]. The wavelength entries are lengths in metres
 * taken from the same table. Codes outside a function's accepted range give HUGE_VAL.
 */
#include "base/units.h"

#include <cmath>

namespace {

// Units in one SI base unit (metre, radian, square metre, cubic metre),
// indexed by code; 0 where no code is defined.
struct UnitTable {
    // 73 entries, so codes 0 to 72 index the table directly.
    double factor[73] = {};
    constexpr UnitTable()
    {
        constexpr double lengths[12] = {
            1e10, 100,  3.280839895013123, 39.37007874015748, 1,  39370078.74015748, 1e6,
            1e6,  1000, 39370.07874015748, 39370078740.15748, 1e9};
        constexpr double areas[12] = {
            1e20, 10000, 10.763910416702721, 1550.0031000062,    1,   1550003100006200, 1e12,
            1e12, 1e6,   1550003100.0062,    1.5500031000062e21, 1e18};
        constexpr double volumes[12] = {
            1e30, 1e6, 35.31466672148859, 61023.74409473228,    1,   6.102374409473228e22, 1e18,
            1e18, 1e9, 61023744094732.28, 6.102374409473228e31, 1e27};
        constexpr double angles[6] = {3437.746770784939, 206264.80624709636, 57.29577951308232, 1e6, 1000, 1};
        for (int i = 0; i < 12; ++i) {
            // Code 11 + i is the i-th length, and the area and volume of the same unit sit at 41 +
            // i and 61 + i. Example: code 19 gives 1000 per metre.
            factor[11 + i] = lengths[i];
            factor[41 + i] = areas[i];
            factor[61 + i] = volumes[i];
        }
        factor[23] = 1;
        factor[24] = 6.32991528e-07;
        factor[25] = 6.32991501e-07;
        factor[26] = 0.0005;
        for (int i = 0; i < 6; ++i)
            factor[31 + i] = angles[i];
    }
};

constexpr UnitTable table;

bool is_length(unit_code_t code) { return code >= 11 && code <= 22; }
bool is_wavelength(unit_code_t code) { return code == 24 || code == 25; }
// Accepts 11 to 26 except 23, so the two wavelength codes and the plain 0.0005 of code 26 are
// valid target units.
bool is_count_unit(unit_code_t code) { return code >= 11 && code <= 26 && code != 23; }

double counts_to_units(double counts, double divisor, unit_code_t wavelength, unit_code_t unit)
{
    if (!is_wavelength(wavelength) || !is_count_unit(unit))
        return HUGE_VAL;
    // Example: wavelength 24, resolution 1 (divisor 254), 254 counts and unit 22 (1e9 per metre)
    // give 6.32991528e-07 / 254 * 254 * 1e9 = 632.991528.
    return table.factor[wavelength] / divisor * counts * table.factor[unit];
}

} // namespace

double u_convert_units(double value, unit_code_t from, unit_code_t to)
{
    // Equal codes return the value unchanged even outside the length range; for example, 33 to 33
    // does not give HUGE_VAL.
    if (from == to)
        return value;
    if (!is_length(from) || !is_length(to))
        return HUGE_VAL;
    // Example: 25.4 from code 19 (1000) to code 14 (39.37...) gives 25.4 * 39.37007874015748 /
    // 1000 = 1.
    return value * table.factor[to] / table.factor[from];
}

double u_counts_to_units_254(double counts, double resolution, unit_code_t wavelength, unit_code_t unit)
{
    return counts_to_units(counts, resolution * 254, wavelength, unit);
}

double u_counts_to_units_256(double counts, double resolution, unit_code_t wavelength, unit_code_t unit)
{
    return counts_to_units(counts, resolution * 256, wavelength, unit);
}

double u_convert_decimal_units(double value, int from, int to)
{
    constexpr double scale[5] = {1, 1e3, 1e6, 1e9, 1e12};
    if (from < 1101 || from > 1105 || to < 1101 || to > 1105)
        return HUGE_VAL;
    // Example: 2 from code 1102 to code 1101 gives 2 * 1e3 / 1 = 2000.
    return value * scale[from - 1101] / scale[to - 1101];
}
