// What the wave monitor's operations share: the little-endian words of its
// replies and the reply buffer.
#pragma once

#include <cstdint>
#include <cstring>

#include "data/matrix.h"
#include "instrument/light/wave_monitor.h"

inline std::uint32_t wm_u32(const std::uint8_t* bytes, int word)
{
    const std::uint8_t* p = bytes + 4 * word;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

inline std::int32_t wm_word(const std::uint8_t* bytes, int word)
{
    return static_cast<std::int32_t>(wm_u32(bytes, word));
}

inline float wm_float(const std::uint8_t* bytes, int word)
{
    std::uint32_t bits = wm_u32(bytes, word);
    float f = 0;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline void wm_decode_status(const std::uint8_t* bytes, wm_status_t* s)
{
    s->word0 = wm_word(bytes, 0);
    s->word1 = wm_float(bytes, 1);
    s->word2 = wm_float(bytes, 2);
    s->maxRange = wm_float(bytes, 3);
    s->minRate = wm_float(bytes, 4);
    s->maxRate = wm_float(bytes, 5);
    s->calAge = wm_u32(bytes, 6);
    s->status = wm_word(bytes, 7);
    s->flags = wm_word(bytes, 8);
}

// The 40-byte calibration of the second format.
inline void wm_decode_cal(const std::uint8_t* bytes, wm_cal_t* c)
{
    for (int i = 0; i < 4; ++i)
        c->adcGain[i] = wm_float(bytes, i);
    c->sysGain = wm_float(bytes, 4);
    for (int i = 0; i < 4; ++i)
        c->adcOffs[i] = static_cast<std::uint16_t>(bytes[20 + 2 * i] | bytes[21 + 2 * i] << 8);
    for (int i = 0; i < 3; ++i)
        c->phsOffs[i] = wm_float(bytes, 7 + i);
}

// A reply buffer that a command releases on every way out.
struct wm_reply_buffer {
    arr_u1_t buffer{};
    wm_reply_buffer() = default;
    wm_reply_buffer(const wm_reply_buffer&) = delete;
    wm_reply_buffer& operator=(const wm_reply_buffer&) = delete;
    ~wm_reply_buffer() { arr_u1_free(&buffer); }
};
