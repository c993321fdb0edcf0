// The request blocks that the acquisition library reads: one for reading a
// frame or a result, one for starting an acquisition. Their layout is the
// library's, byte for byte; words that a request does not use stay 0.
#pragma once

#include <cstddef>
#include <cstdint>

enum : std::int32_t {
    ACQ_READ_NEWEST = 2,
    ACQ_READ_NUMBERED = 3,
    ACQ_READ_ONBOARD_FIRST = 5,
    ACQ_READ_ONBOARD_LAST = 7,
};

enum : std::int32_t { ACQ_START_GRAB = 1, ACQ_START_LIVE = 2, ACQ_START_ONBOARD = 4 };

struct acq_read_t {
    std::int32_t request;
    std::int32_t reserved0;
    std::int32_t frame;
    std::int32_t timeoutMs;
    std::int32_t aoiX;
    std::int32_t aoiY;
    std::int32_t aoiWidth;
    std::int32_t aoiHeight;
    std::uint8_t reserved1[24];
    std::int32_t frameCount;
    std::uint8_t reserved2[4];
    void* buffer;
};

struct acq_start_t {
    std::int32_t request;
    std::int32_t reserved0;
    std::int32_t count;
    std::int32_t value;
    std::int32_t aoiX;
    std::int32_t aoiY;
    std::int32_t aoiWidth;
    std::int32_t aoiHeight;
};

// The overlay command passed with the device setting "GRAPHICS COMMAND".
struct acq_graphics_cmd_t {
    std::int32_t word[20];
};

static_assert(sizeof(acq_read_t) == 72 && offsetof(acq_read_t, frameCount) == 56 &&
              offsetof(acq_read_t, buffer) == 64);
static_assert(sizeof(acq_start_t) == 32);
static_assert(sizeof(acq_graphics_cmd_t) == 80);
