// The measurement data file: a header of acquisition attributes, then the
// intensity frames, then the phase (height) map; its reader, its writer and
// the checks that a data set's attributes are usable.
//
// The file is packed and big-endian, except ZoomMag (little-endian). The
// records below hold the header's fields in file order, in host byte order,
// each record naturally aligned; the reader and writer convert field by field,
// so the alignment gaps of the records never reach the file.
//
// Fields that this system does not interpret are named after their file offset:
// b<offset> a range of bytes copied as it is, i<offset> int16 values,
// v<offset> 4-byte values (a 32-bit integer or float, byte-swapped as one unit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "base/errors.h"
#include "data/matrix.h"
#include "platform/text_encoding.h"

// Magic numbers of the three header formats (big-endian int32 at offset 0).
constexpr std::uint32_t DAT_MAGIC_1 = 0x881B036F;
constexpr std::uint32_t DAT_MAGIC_2 = 0x881B0370;
constexpr std::uint32_t DAT_MAGIC_3 = 0x881B0371;
// Header lengths: formats 1 and 2 share the short layout, format 3 extends it.
constexpr int DAT_HDR_SIZE_SHORT = 834;
constexpr int DAT_HDR_SIZE_LONG = 4096;
// File offsets that the reader and the writer's format choice depend on.
constexpr int DAT_ATTRS_OFFSET = 76;
constexpr int DAT_FORMAT3_FIRST_BYTE = 838;

// PhaseRes values.
enum phase_res_t : std::int16_t {
    PHASE_RES_LO = 0,
    PHASE_RES_HI = 1,
    PHASE_RES_SUPER = 2,
};
// Phase counts per fringe at each resolution.
constexpr std::int32_t PHASE_COUNTS_LO = 4096;
constexpr std::int32_t PHASE_COUNTS_HI = 32768;
constexpr std::int32_t PHASE_COUNTS_SUPER = 131072;

// Identification block, file offsets 10 to 47.
struct dat_ident_t {
    std::int16_t id_type;
    char id_text[30];
    std::int16_t id_version[3];
};

// Intensity descriptor, file offsets 48 to 63.
struct dat_inten_desc_t {
    std::int16_t x;
    std::int16_t y;
    std::int16_t width;
    std::int16_t height;
    std::int16_t n_buckets;
    std::int16_t range;
    std::int32_t n_bytes; // 2 * n_buckets * width * height, 0 without intensity data
};

// Phase descriptor, file offsets 64 to 75.
struct dat_phase_desc_t {
    std::int16_t x;
    std::int16_t y;
    std::int16_t width;
    std::int16_t height;
    std::int32_t n_bytes; // 4 * width * height, 0 without phase data
};

// Attribute record, file offsets 76 to 4095. After reading a short header the
// fields from offset 834 on are zero.
struct dat_attrs_t {
    std::int32_t TimeStamp; // 76: seconds since 1970-01-01 00:00 UTC
    std::uint8_t b80[82];
    std::int16_t i162;
    float IntfScaleFactor; // 164
    float WavelengthIn;    // 168: metres
    std::uint32_t v172;
    float ObliquityFactor; // 176
    std::uint32_t v180;
    float CameraRes; // 184: lateral resolution, metres per pixel
    std::int16_t i188[5];
    std::uint32_t v198;
    std::int16_t i202;
    std::uint32_t v204;
    std::uint8_t b208[2];
    std::uint32_t v210[2];
    std::int16_t PhaseRes; // 218: a phase_res_t value
    std::uint32_t v220;
    std::int16_t i224;
    std::uint32_t v226;
    std::int16_t i230[2];
    std::int16_t CameraWidth;  // 234: pixels
    std::int16_t CameraHeight; // 236: pixels
    std::int16_t i238[4];
    std::uint8_t b246[52];
    std::int16_t i298[3];
    std::uint8_t b304[56];
    std::uint32_t v360;
    std::int16_t i364[2];
    std::uint32_t v368;
    std::int16_t i372[2];
    std::uint32_t v376[2];
    std::int16_t i384;
    std::uint32_t v386[3];
    std::uint8_t b398[8];
    std::int16_t i406;
    std::uint8_t b408[20];
    std::int16_t i428;
    std::uint32_t v430[14];
    float PixelWidth;  // 486: metres
    float PixelHeight; // 490: metres
    std::uint32_t v494[2];
    std::uint8_t b502[232];
    std::int16_t i734;
    std::uint8_t b736[80];
    std::int16_t i816;
    std::uint8_t b818[16]; // offset 833 is the last byte of a short header
    std::uint8_t b834[4];  // long header only, and no part of the format choice
    std::int16_t i838[2];
    std::uint32_t v842[7];
    std::uint8_t b870[30]; // after reading a long header, offsets 898 and 899 hold 3 and 0
    std::int16_t i900[2];
    std::uint8_t b904[30];
    std::uint32_t v934;
    std::uint8_t b938[60];
    std::uint32_t v998[10];
    std::uint8_t b1038[88];
    std::uint32_t v1126[23];
    std::uint8_t b1218[32];
    std::uint32_t v1250[3];
    std::uint8_t b1262[2];
    std::int16_t i1264;
    std::uint32_t v1266[14];
    std::uint8_t b1322[2];
    std::int16_t i1324;
    std::uint32_t v1326[14];
    std::uint8_t b1382[2];
    std::int16_t i1384;
    std::uint32_t v1386[14];
    float ZoomMag; // 1442: zoom magnification, little-endian in the file
    std::uint32_t v1446[2];
    std::uint8_t b1454[2642];
};

// The whole header of any format, in file order.
struct dat_hdr_t {
    std::uint32_t magic;        // 0: DAT_MAGIC_1, _2 or _3
    std::int16_t header_format; // 4: 1, 2 or 3
    std::int32_t header_size;   // 6: 834 or 4096
    dat_ident_t ident;          // 10
    dat_inten_desc_t inten;     // 48
    dat_phase_desc_t phase;     // 64
    dat_attrs_t attrs;          // 76
};

// Reads one data set from a file, named narrow or wide (pf_name_t; a wide
// name that is not well-formed cannot be opened). Every output may be null
// (not wanted); the matrices must be initialised headers, and on failure
// both are freed.
err_code_t dat_read(const pf_name_t& name, dat_ident_t* ident, dat_attrs_t* attrs, mat_inten_t* inten,
                    mat_i4_t* phase);
err_code_t dat_read_file(const pf_name_t& name, dat_ident_t* ident, dat_attrs_t* attrs, mat_inten_t* inten,
                         mat_i4_t* phase);
// The same on an open stream positioned at the start of a data set.
err_code_t dat_read_fp(std::FILE* stream, dat_ident_t* ident, dat_attrs_t* attrs, mat_inten_t* inten,
                       mat_i4_t* phase);

// Writes one data set to a file (named as for dat_read), replacing the file only once the whole data
// set is written; ident and attrs may be null (all zero), and at least one
// matrix must hold data. A failed write leaves an existing file as it was.
err_code_t dat_write(const pf_name_t& name, const dat_ident_t* ident, const dat_attrs_t* attrs,
                     const mat_inten_t* inten, const mat_i4_t* phase);
err_code_t dat_write_file(const pf_name_t& name, const dat_ident_t* ident, const dat_attrs_t* attrs,
                          const mat_inten_t* inten, const mat_i4_t* phase);
// The same at the end of an open stream.
err_code_t dat_write_fp(std::FILE* stream, const dat_ident_t* ident, const dat_attrs_t* attrs,
                        const mat_inten_t* inten, const mat_i4_t* phase);
// Writes n int16 values big-endian.
err_code_t dat_write_i2_be(const std::int16_t* values, std::size_t n, std::FILE* stream);

// Checks n data sets, the i-th made of element i of each array (inten and
// phase may be null); with a selection of n bytes, only sets whose byte is 1.
// Non-strict mode zeroes non-positive camera dimensions instead of failing.
// message, when given, holds at least 64 bytes and receives the first failure.
err_code_t dat_check_attrs(dat_attrs_t* attrs, const mat_inten_t* inten, const mat_i4_t* phase, bool strict,
                           int n, const std::uint8_t* selection, char* message);
err_code_t dat_check_attrs1(dat_attrs_t* attrs, const mat_inten_t* inten, const mat_i4_t* phase, bool strict,
                            char* message);
