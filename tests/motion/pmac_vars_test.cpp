// The PMAC variable maps at the firmware boundaries where variables appear,
// move or go, for the first and the last motor.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "motion/drivers/pmac_vars.h"

namespace {

// Selects which of the seven mc_pmac_*_var_map functions map() calls for a row; the trace prints
// it as its enumerator number, so MOTOR shows as 5.
enum family_t { ACTION, GENERAL, INTERRUPT, JOY, CONFIG, MOTOR, MOTOR_CONFIG };

// One row of the table: the inputs for one map call, the error code it must return and the
// variable text it must leave in the outputs.
struct map_case {
    family_t family;
    // Id within the family; -1 and the first id past a family's last one expect UNDEFINED.
    int id;
    // Read only for MOTOR and MOTOR_CONFIG; rows use 1 and 8 as first and last motor, and 0 or 9
    // expect MOTOR_RANGE.
    int motor;
    // Firmware version as major.minor, e.g. GENERAL id 10 maps at 1.9 but returns VERSION from 2.0
    // on.
    std::uint16_t fw_major, fw_minor;
    err_code_t result;
    // "P87 L": letter, number and kind as the map fills them.
    const char* variable;
};

// Routes a row to its family's map function with the same three outputs; ACTION takes no firmware
// version, and only the two motor families get the motor.
err_code_t map(const map_case& c, char* letter, std::uint16_t* number, char* kind)
{
    switch (c.family) {
    case ACTION:
        return mc_pmac_action_var_map(c.id, letter, number, kind);
    case GENERAL:
        return mc_pmac_general_var_map(c.id, letter, number, kind, c.fw_major, c.fw_minor);
    case INTERRUPT:
        return mc_pmac_interrupt_var_map(c.id, letter, number, kind, c.fw_major, c.fw_minor);
    case JOY:
        return mc_pmac_joy_var_map(c.id, letter, number, kind, c.fw_major, c.fw_minor);
    case CONFIG:
        return mc_pmac_config_var_map(c.id, letter, number, kind, c.fw_major, c.fw_minor);
    case MOTOR:
        return mc_pmac_motor_var_map(c.id, c.motor, letter, number, kind, c.fw_major, c.fw_minor);
    case MOTOR_CONFIG:
        return mc_pmac_motor_config_var_map(c.id, c.motor, letter, number, kind, c.fw_major, c.fw_minor);
    }
    // Reached only when c.family holds none of the listed values, which no row does.
    return -1;
}

// Renders the three outputs as letter, number, a space and kind, e.g. 'P', 87, 'L' gives "P87 L".
std::string text_of(char letter, std::uint16_t number, char kind)
{
    // "none" needs all three cleared; a map that wrote nothing would leave the test's '?', 1, '?'
    // and render "?1 ?", which no row expects.
    if (letter == 0 && number == MC_PMAC_NO_VAR && kind == 0)
        return "none";
    return std::string(1, letter) + std::to_string(number) + " " + std::string(1, kind);
}

// Short aliases keep the rows on one line; OK is the zero success code.
constexpr err_code_t OK = 0;
constexpr err_code_t VERSION = ERR_MC_WRONG_VERSION;
constexpr err_code_t UNDEFINED = ERR_MC_VAR_NOT_DEFINED;
constexpr err_code_t MOTOR_RANGE = ERR_PARAM_OUT_OF_RANGE;

// VERSION rows still expect the variable filled in, e.g. GENERAL 10 at 2.0 gives "P87 L", while
// UNDEFINED and MOTOR_RANGE rows expect the cleared "none".
const map_case cases[] = {
    {ACTION, 0, 0, 0, 0, OK, "P30 L"},
    {ACTION, 2, 0, 0, 0, OK, "P32 L"},
    {ACTION, 3, 0, 0, 0, OK, "P950 L"},
    {ACTION, 6, 0, 0, 0, OK, "P953 L"},
    {ACTION, 8, 0, 0, 0, OK, "P955 L"},
    {ACTION, 9, 0, 0, 0, UNDEFINED, "none"},

    // P87 by two ids for two version ranges, and by neither between them.
    {GENERAL, 10, 0, 1, 9, OK, "P87 L"},
    {GENERAL, 10, 0, 2, 0, VERSION, "P87 L"},
    {GENERAL, 10, 0, 2, 5, VERSION, "P87 L"},
    {GENERAL, 58, 0, 2, 5, VERSION, "P87 L"},
    {GENERAL, 58, 0, 3, 0, OK, "P87 L"},
    {GENERAL, 0, 0, 0, 0, OK, "P938 L"},
    {GENERAL, 7, 0, 0, 0, OK, "Q107 L"},
    {GENERAL, 8, 0, 0, 0, OK, "P89 L"},
    {GENERAL, 9, 0, 0, 0, OK, "P88 L"},
    {GENERAL, 24, 0, 0, 0, OK, "P26 L"},
    {GENERAL, 34, 0, 0, 0, OK, "P2 L"},
    {GENERAL, 44, 0, 0, 6, VERSION, "M1010 L"},
    {GENERAL, 47, 0, 0, 7, OK, "M1013 L"},
    {GENERAL, 48, 0, 0, 0, OK, "I64 L"},
    {GENERAL, 54, 0, 0, 0, OK, "I905 L"},
    {GENERAL, 55, 0, 0, 0, OK, "I909 L"},
    {GENERAL, 56, 0, 2, 1, VERSION, "P73 L"},
    {GENERAL, 57, 0, 2, 2, OK, "P74 L"},
    {GENERAL, 61, 0, 3, 0, VERSION, "M1009 L"},
    {GENERAL, 61, 0, 3, 1, OK, "M1009 L"},
    {GENERAL, 63, 0, 3, 1, VERSION, "M987 L"},
    {GENERAL, 63, 0, 3, 2, OK, "M987 L"},
    {GENERAL, 64, 0, 3, 2, UNDEFINED, "none"},
    {GENERAL, -1, 0, 3, 2, UNDEFINED, "none"},

    {INTERRUPT, 8, 0, 1, 9, VERSION, "M113 L"},
    {INTERRUPT, 8, 0, 2, 0, OK, "M113 L"},
    {INTERRUPT, 8, 0, 2, 3, OK, "M113 L"},
    {INTERRUPT, 8, 0, 2, 4, OK, "M513 L"},
    {INTERRUPT, 8, 0, 2, 99, OK, "M513 L"},
    {INTERRUPT, 8, 0, 3, 0, OK, "M813 L"},
    {INTERRUPT, 9, 0, 1, 9, VERSION, "M1002 L"},
    {INTERRUPT, 9, 0, 2, 0, OK, "M1002 L"},
    {INTERRUPT, 1, 0, 0, 0, OK, "M111 L"},
    {INTERRUPT, 4, 0, 0, 0, OK, "P997 L"},
    {INTERRUPT, 5, 0, 0, 0, OK, "P987 L"},
    {INTERRUPT, 7, 0, 0, 0, OK, "P976 L"},
    {INTERRUPT, 10, 0, 0, 0, UNDEFINED, "none"},

    {JOY, 0, 0, 9, 0, OK, "P71 L"},
    {JOY, 3, 0, 1, 9, OK, "P74 L"},
    {JOY, 3, 0, 2, 0, VERSION, "P74 L"},
    {JOY, 11, 0, 1, 0, OK, "P57 L"},
    {JOY, 12, 0, 1, 0, OK, "P949 D"},
    {JOY, 13, 0, 1, 0, OK, "P956 D"},
    {JOY, 19, 0, 1, 0, OK, "P932 D"},
    {JOY, 21, 0, 3, 0, OK, "P52 L"},
    {JOY, 22, 0, 3, 0, UNDEFINED, "none"},

    {CONFIG, 0, 0, 0, 0, OK, "P3 S"},
    {CONFIG, 3, 0, 0, 0, OK, "P6 S"},
    {CONFIG, 4, 0, 0, 0, OK, "P7 L"},
    {CONFIG, 12, 0, 0, 0, OK, "P37 L"},
    {CONFIG, 13, 0, 2, 9, VERSION, "P62 L"},
    {CONFIG, 14, 0, 3, 0, OK, "P80 L"},
    {CONFIG, 15, 0, 2, 9, VERSION, "M1008 L"},
    {CONFIG, 15, 0, 3, 0, OK, "M1008 L"},
    {CONFIG, 16, 0, 3, 0, UNDEFINED, "none"},

    {MOTOR, 0, 1, 0, 0, OK, "I107 L"},
    {MOTOR, 0, 8, 0, 0, OK, "I807 L"},
    {MOTOR, 14, 1, 0, 0, OK, "M145 L"},
    {MOTOR, 21, 8, 0, 0, OK, "M872 D"},
    {MOTOR, 28, 1, 0, 0, OK, "I912 L"},
    {MOTOR, 28, 8, 0, 0, OK, "I982 L"},
    {MOTOR, 30, 8, 0, 0, OK, "I988 L"},
    {MOTOR, 38, 1, 0, 0, OK, "I139 D"},
    {MOTOR, 41, 8, 0, 0, OK, "I800 L"},
    {MOTOR, 43, 1, 0, 0, OK, "I117 D"},
    {MOTOR, 49, 1, 0, 0, OK, "I910 L"},
    {MOTOR, 52, 8, 0, 0, OK, "P852 L"},
    {MOTOR, 53, 8, 0, 0, OK, "P853 D"},
    {MOTOR, 67, 1, 0, 0, OK, "P167 D"},
    {MOTOR, 96, 1, 0, 0, OK, "P967 L"},
    {MOTOR, 96, 8, 0, 0, OK, "P974 L"},
    {MOTOR, 98, 1, 1, 3, VERSION, "M137 L"},
    {MOTOR, 98, 1, 1, 4, OK, "M137 L"},
    {MOTOR, 99, 3, 0, 9, VERSION, "P307 L"},
    {MOTOR, 99, 3, 1, 3, OK, "P307 L"},
    {MOTOR, 99, 3, 1, 4, VERSION, "P307 L"},
    {MOTOR, 100, 3, 1, 3, VERSION, "P307 L"},
    {MOTOR, 100, 3, 1, 4, OK, "P307 L"},
    {MOTOR, 101, 8, 1, 4, OK, "P812 L"},
    {MOTOR, 106, 8, 0, 0, OK, "I987 L"},
    {MOTOR, 117, 8, 0, 0, OK, "I883 L"},
    {MOTOR, 118, 8, 2, 1, VERSION, "M897 L"},
    {MOTOR, 118, 8, 2, 2, OK, "M897 L"},
    {MOTOR, 119, 1, 2, 2, UNDEFINED, "none"},
    // The motor is checked before the id.
    {MOTOR, 0, 0, 3, 0, MOTOR_RANGE, "none"},
    {MOTOR, 500, 9, 3, 0, MOTOR_RANGE, "none"},

    {MOTOR_CONFIG, 0, 1, 0, 0, OK, "P100 L"},
    {MOTOR_CONFIG, 4, 8, 0, 0, OK, "P804 D"},
    {MOTOR_CONFIG, 6, 1, 0, 9, OK, "P106 L"},
    {MOTOR_CONFIG, 6, 1, 1, 0, VERSION, "P106 L"},
    {MOTOR_CONFIG, 48, 1, 1, 0, OK, "P106 D"},
    {MOTOR_CONFIG, 48, 1, 0, 9, VERSION, "P106 D"},
    {MOTOR_CONFIG, 14, 1, 0, 0, OK, "P116 L"},
    {MOTOR_CONFIG, 24, 8, 0, 0, OK, "P826 D"},
    {MOTOR_CONFIG, 35, 8, 2, 9, OK, "P884 L"},
    {MOTOR_CONFIG, 35, 8, 3, 0, VERSION, "P884 L"},
    {MOTOR_CONFIG, 47, 1, 0, 0, OK, "P172 D"},
    {MOTOR_CONFIG, 49, 8, 1, 0, OK, "P882 L"},
    {MOTOR_CONFIG, 50, 8, 2, 0, VERSION, "P814 D"},
    {MOTOR_CONFIG, 50, 8, 2, 1, OK, "P814 D"},
    {MOTOR_CONFIG, 51, 8, 2, 1, UNDEFINED, "none"},
    {MOTOR_CONFIG, 0, 9, 0, 0, MOTOR_RANGE, "none"},
};

// Each row is checked twice: with outputs to inspect, then with none, and both calls must give the
// same code.
TEST(PmacVarMaps, MapIdsByFamilyMotorAndFirmware)
{
    for (const map_case& c : cases) {
        // Names the row in any failure, as the loop otherwise reports only the expected values.
        SCOPED_TRACE("family " + std::to_string(c.family) + " id " + std::to_string(c.id) + " motor " +
                     std::to_string(c.motor) + " firmware " + std::to_string(c.fw_major) + "." +
                     std::to_string(c.fw_minor));
        // Letter and kind start non-zero, so a "none" row passes only if the map clears them.
        char letter = '?';
        std::uint16_t number = 1;
        char kind = '?';
        // The returned code must match even where the outputs are also filled.
        EXPECT_EQ(map(c, &letter, &number, &kind), c.result);
        // Compares the outputs as text, so a wrong letter, number or kind each fails the same
        // check.
        EXPECT_EQ(text_of(letter, number, kind), c.variable);
        // Outputs not asked for are left alone.
        EXPECT_EQ(map(c, nullptr, nullptr, nullptr), c.result);
    }
}

} // namespace
