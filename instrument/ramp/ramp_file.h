// The ramp data file: the 328-byte header of a scan ramp followed by its
// 16-bit DAC samples; its reader, its writer, a text dump of the header and
// the standard file name of a ramp.
//
// On disk the first 42 words (bytes 1-168) are big-endian 32-bit words, ints
// and floats alike; the rest of the header, from fringesPerFrame on, stands
// little-endian, as it lies in memory on the little-endian hosts that wrote
// the files in use. The samples are big-endian.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/errors.h"
#include "config/ramp_types.h"

// "RAMQ" read as a big-endian int32.
constexpr std::int32_t RR_RAMP_MAGIC = 0x52414D51;
constexpr int RR_RAMP_HDR_SIZE = 328;

// The reader and the writer rely on the header's offsets, which the file fixes.
static_assert(sizeof(rr_ramp_hdr_t) == RR_RAMP_HDR_SIZE);
static_assert(offsetof(rr_ramp_hdr_t, sampleClkFreq) == 36);
static_assert(offsetof(rr_ramp_hdr_t, rampTriple) == 68);
static_assert(offsetof(rr_ramp_hdr_t, scanLen) == 80);
static_assert(offsetof(rr_ramp_hdr_t, nBuckets) == 92);
static_assert(offsetof(rr_ramp_hdr_t, cameraInterlace) == 116);
static_assert(offsetof(rr_ramp_hdr_t, adcMin) == 140);
static_assert(offsetof(rr_ramp_hdr_t, scanCal) == 160);
static_assert(offsetof(rr_ramp_hdr_t, fringesPerFrame) == 4 * RR_RAMP_HDR_BIG_ENDIAN_WORDS);
static_assert(offsetof(rr_ramp_hdr_t, wavelenSelect) == 176);
static_assert(offsetof(rr_ramp_hdr_t, rampDir) == 184);
static_assert(offsetof(rr_ramp_hdr_t, spare) == 196);
// The little-endian tail is the memory image itself.
static_assert(std::endian::native == std::endian::little);

// Reads a ramp file into hdr (cleared first). With samples non-null, a buffer
// already held there is released and, when the header announces samples, a
// new one of nPoints samples in host order is allocated through the
// allocation hooks; on failure *samples is null. Prints nothing: the caller
// names the file in its report.
err_code_t rr_read_ramp_file(const char* path, rr_ramp_hdr_t* hdr, std::uint16_t** samples);
// Writes the header (with the magic "RAMQ", whatever hdr holds) and its
// nPoints samples; an existing file is replaced only once the new one is
// complete. Neither hdr nor samples is changed. Prints nothing.
err_code_t rr_write_ramp_file(const char* path, const rr_ramp_hdr_t* hdr, const std::uint16_t* samples);
// One line per named field, then the samples when given: one per line, or
// one on the first line and ten on each following line.
void rr_print_ramp_hdr(std::FILE* stream, const rr_ramp_hdr_t* hdr, const std::uint16_t* samples,
                       int one_per_line);
// Reverses the byte order of the first 42 words in place.
void rr_swap_ramp_hdr(rr_ramp_hdr_t* hdr);
// The ramp's standard file name, in a static buffer that the next call
// overwrites; *name stays null for a ramp type without one.
err_code_t rr_get_std_ramp_filename(const rr_ramp_hdr_t* hdr, char** name);
