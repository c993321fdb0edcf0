#include "base/units.h"

#include <cmath>

#include <gtest/gtest.h>

TEST(Units, LengthConversions)
{
    struct Case {
        double value;
        unit_code_t from, to;
        double expected;
    } cases[] = {
        {1, 19, 14, 0.03937007874015748}, // mm to in
        {1, 14, 19, 25.4},                // in to mm
        {3, 13, 15, 0.9144},              // ft to m
        {1, 22, 11, 10},                  // nm to angstrom
        {2, 21, 16, 0.002},               // nanoinch to microinch
        {7.5, 17, 18, 7.5},               // the two micrometre codes agree
    };
    for (const auto& c : cases)
        EXPECT_NEAR(u_convert_units(c.value, c.from, c.to), c.expected, 1e-12 * std::fabs(c.expected))
            << c.from << " -> " << c.to;
}

TEST(Units, CodesOutsideAConversionGiveHugeVal)
{
    EXPECT_EQ(u_convert_units(1, 15, 23), HUGE_VAL);
    EXPECT_EQ(u_convert_units(1, 10, 15), HUGE_VAL);
    EXPECT_EQ(u_convert_units(1, 33, 31), HUGE_VAL); // angles are not lengths
    EXPECT_EQ(u_convert_units(4.25, 23, 23), 4.25);  // equal codes leave the value
    EXPECT_EQ(u_counts_to_units_254(1, 1, 23, 22), HUGE_VAL);
    EXPECT_EQ(u_counts_to_units_254(1, 1, 24, 23), HUGE_VAL);
    EXPECT_EQ(u_counts_to_units_256(1, 1, 25, 27), HUGE_VAL);
    EXPECT_EQ(u_convert_decimal_units(1, 1100, 1101), HUGE_VAL);
    EXPECT_EQ(u_convert_decimal_units(1, 1101, 1106), HUGE_VAL);
}

TEST(Units, CountsToLengths)
{
    EXPECT_NEAR(u_counts_to_units_256(1024, 2, 24, 22), 1265.983056, 1e-9);
    EXPECT_NEAR(u_counts_to_units_254(254, 1, 25, 15), 6.32991501e-07, 1e-20);
    // Units 24 to 26 are factors as well.
    EXPECT_NEAR(u_counts_to_units_254(254, 1, 24, 26), 6.32991528e-07 * 0.0005, 1e-22);
}

TEST(Units, DecimalScales)
{
    EXPECT_DOUBLE_EQ(u_convert_decimal_units(2.5, 1103, 1101), 2.5e6);
    EXPECT_DOUBLE_EQ(u_convert_decimal_units(3e12, 1101, 1105), 3);
    EXPECT_DOUBLE_EQ(u_convert_decimal_units(7, 1102, 1102), 7);
}
