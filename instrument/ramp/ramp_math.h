// Conversions of values that come from ramp files and configuration entries.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

// C's truncating conversion to int, for any double: values beyond int's range
// stay at its ends and NaN becomes 0, where a plain cast would be undefined.
inline std::int32_t rr_trunc_int(double v)
{
    if (std::isnan(v))
        return 0;
    if (v >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    if (v <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// A DAC sample, held to the 16-bit range.
inline std::uint16_t rr_dac_sample(double v)
{
    std::int32_t i = rr_trunc_int(v);
    return static_cast<std::uint16_t>(i < 0 ? 0 : i > 65535 ? 65535 : i);
}
