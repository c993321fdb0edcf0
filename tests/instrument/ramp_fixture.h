// Ramp files and tables for the ramp table and ramp slot tests: a file
// image built byte by byte from the file's layout (not through the library's
// writer), and a per-system record whose table the test sets up.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "config/ramp_types.h"
#include "config/sysinfo.h"
#include "instrument/ramp/ramp_table.h"

namespace pm_test {

// The fields a test sets; the rest of the header is zero.
struct ramp_file_t {
    std::int32_t rampType = 0;
    std::int32_t pztID = 12345;
    std::int32_t rampID = 0;
    float sampleClkFreq = 2.0f;
    float cameraRate = 25.0f;
    std::int32_t updateRate = 65536 - 2000; // 2 kHz on the serial boards
    std::int32_t grabSkip = 0;
    float rampSlope = 81.0f;
    std::int32_t trigStartAddr = 0;
    std::int32_t trigEndAddr = -1; // -1: nPoints
    std::int32_t rampGainDflt = 0;
    float rampTriple[3] = {1, 1, 1};
    float scanLen = 10.2f;
    std::int32_t polar = 'b';
    std::int32_t offset = 0x8000;
    std::int32_t nBuckets = 0;
    std::int32_t rampMux = 0;
    std::int32_t instrBdType = 0;
    float fringesPerFrame = 0.25f;
    float objMag = 0;
    std::int32_t rampDir = 1;
    // A rising line from 0x4000 by step per sample when empty.
    std::vector<std::uint16_t> samples;
    std::int32_t nPoints = 100;
    int step = 0x100;

    std::vector<std::uint16_t> the_samples() const
    {
        if (!samples.empty())
            return samples;
        std::vector<std::uint16_t> s(static_cast<std::size_t>(nPoints));
        for (std::int32_t i = 0; i < nPoints; ++i)
            s[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(0x4000 + i * step);
        return s;
    }

    // Words 0 to 41 big-endian, words 42 on little-endian, samples big-endian.
    std::string image() const
    {
        std::string b(328, '\0');
        auto word = [&](int index, std::uint32_t v, bool big) {
            for (int i = 0; i < 4; ++i)
                b[static_cast<std::size_t>(index * 4 + i)] =
                    static_cast<char>(big ? v >> (24 - 8 * i) & 0xFF : v >> (8 * i) & 0xFF);
        };
        auto i32 = [&](int index, std::int32_t v) { word(index, static_cast<std::uint32_t>(v), index < 42); };
        auto f32 = [&](int index, float v) {
            std::uint32_t u;
            std::memcpy(&u, &v, 4);
            word(index, u, index < 42);
        };
        const std::vector<std::uint16_t> s = the_samples();
        b.replace(0, 4, "RAMQ");
        i32(1, rampType);
        i32(2, pztID);
        i32(3, rampID);
        i32(4, static_cast<std::int32_t>(s.size()));
        f32(9, sampleClkFreq);
        f32(10, cameraRate);
        i32(11, updateRate);
        i32(12, grabSkip);
        f32(13, rampSlope);
        i32(14, trigStartAddr);
        i32(15, trigEndAddr < 0 ? static_cast<std::int32_t>(s.size()) : trigEndAddr);
        i32(16, rampGainDflt);
        for (int k = 0; k < 3; ++k)
            f32(17 + k, rampTriple[k]);
        f32(20, scanLen);
        i32(21, polar);
        i32(22, offset);
        i32(23, nBuckets);
        i32(30, rampMux);
        i32(31, instrBdType);
        f32(42, fringesPerFrame);
        f32(43, objMag);
        i32(46, rampDir);
        for (std::uint16_t v : s) {
            b += static_cast<char>(v >> 8);
            b += static_cast<char>(v & 0xFF);
        }
        return b;
    }
};

inline ramp_file_t pmi_file(int buckets)
{
    ramp_file_t f;
    f.rampType = 1;
    f.pztID = 77;
    f.nBuckets = buckets;
    f.scanLen = 0;
    f.rampSlope = 0;
    f.polar = 'u';
    return f;
}

// A table of n ramps from the allocation hooks, each with a few samples,
// installed in the record (which must hold none).
inline void install_table(sysinfo_t* si, const std::vector<rr_ramp_info_t>& ramps)
{
    auto* table = static_cast<rr_ramp_info_t*>(gl_CallocHook(ramps.size(), sizeof(rr_ramp_info_t)));
    for (std::size_t i = 0; i < ramps.size(); ++i) {
        table[i] = ramps[i];
        const std::int32_t n = table[i].hdr.nPoints;
        if (n > 0) {
            table[i].samples = static_cast<std::uint16_t*>(gl_MallocHook(static_cast<std::size_t>(n) * 2));
            for (std::int32_t k = 0; k < n; ++k)
                table[i].samples[k] = static_cast<std::uint16_t>(0x1000 + 3 * k);
        }
    }
    si->ramps = table;
    si->nRamps = static_cast<std::int32_t>(ramps.size());
    si->curRamp = 0;
}

// A ramp record as the set-up leaves it, not loaded.
inline rr_ramp_info_t table_ramp(int type, int id, int points = 8)
{
    rr_ramp_info_t r{};
    std::snprintf(r.name, sizeof r.name, "ramp%d", id);
    r.hdr.rampType = type;
    r.hdr.rampID = id;
    r.hdr.nPoints = points;
    r.hdr.sampleClkFreq = 2.0f;
    r.hdr.cameraRate = 25.0f;
    r.hdr.updateRate = 65536 - 2000;
    r.hdr.trigStartAddr = 0;
    r.hdr.trigEndAddr = points;
    r.hdr.rampSlope = 81;
    r.hdr.scanLen = 10;
    r.hdr.rampTriple[0] = r.hdr.rampTriple[1] = r.hdr.rampTriple[2] = 1;
    r.slot = RR_NO_SLOT;
    r.gain = 2048;
    return r;
}

} // namespace pm_test
