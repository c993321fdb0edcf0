// The scan-ramp records that a system record's ramp table holds: the header
// of a ramp data file as it stands in memory, and one ramp of the table.
#pragma once

#include <cstdint>

// Ramp types: 0 SWLI, 1 to 15 PMI (configuration entries use 1), 17 BTW.
enum rr_ramp_type_t : std::int32_t {
    RR_RAMP_SWLI = 0,
    RR_RAMP_PMI = 1,
    RR_RAMP_PMI_LAST = 15,
    RR_RAMP_BTW = 17,
    RR_RAMP_FR = 19,
};

// 82 words of 4 bytes, in file order. The first 42 words are big-endian on
// disk; from fringesPerFrame on the words stand as the little-endian host
// keeps them.
struct rr_ramp_hdr_t {
    std::int32_t magicNumber;
    std::int32_t rampType;
    std::int32_t pztID;
    std::int32_t rampID;
    std::int32_t nPoints;
    std::int32_t rampUp;
    std::int32_t rampStart;
    std::int32_t rampLinear;
    std::int32_t rampEnd;
    float sampleClkFreq;
    float cameraRate;
    std::int32_t updateRate;
    std::int32_t grabSkip;
    float rampSlope;
    std::int32_t trigStartAddr;
    std::int32_t trigEndAddr;
    std::int32_t rampGainDflt;
    float rampTriple[3];
    float scanLen;
    std::int32_t polar;
    std::int32_t offset;
    std::int32_t nBuckets;
    float rampLin;
    float rampTrim;
    float cameraPClock;
    std::int32_t cameraHPeriod;
    std::int32_t cameraVPeriod;
    std::int32_t cameraInterlace;
    std::int32_t rampMux;
    std::int32_t instrBdType;
    std::int32_t compGain;
    std::int32_t compFilter;
    std::int32_t leakage;
    std::int32_t adcMin;
    std::int32_t adcMax;
    std::int32_t adcFirst;
    std::int32_t adcMid;
    std::int32_t adcLast;
    float scanCal;
    std::uint8_t reserved42[4];
    float fringesPerFrame;
    float objMag;
    std::int32_t wavelenSelect;
    std::uint8_t reserved46[4];
    std::int32_t rampDir;
    std::uint8_t reserved48[8];
    std::uint8_t spare[132];
};
static_assert(sizeof(rr_ramp_hdr_t) == 328, "a ramp header is 82 words");

// Words of the header that are swapped as 32-bit big-endian words on disk.
constexpr int RR_RAMP_HDR_BIG_ENDIAN_WORDS = 42;

constexpr int RR_RAMP_NAME_MAX = 80;
// A ramp that no instrument slot holds.
constexpr std::uint8_t RR_NO_SLOT = 255;

struct rr_ramp_info_t {
    char name[RR_RAMP_NAME_MAX + 1];
    rr_ramp_hdr_t hdr;
    // hdr.nPoints samples from the allocation hooks; none for an external profile.
    std::uint16_t* samples;
    std::uint8_t slot;
    std::int64_t startTime;
    std::int32_t nFrames;
    std::int32_t direction;
    double sortKey;
    double offsetCrossingDist;
    std::int32_t gain;
    double timeTilOffsetCrossing;
    std::int32_t hide;
};
