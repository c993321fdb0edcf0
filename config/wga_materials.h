// The WGA materials file: the optical constants of the sample materials
// that a WGA system measures at its four fixed magnifications, and the
// check of a system's magnifications against those four.
#pragma once

#include <cstdint>

#include "base/errors.h"

struct sysinfo_t;
struct wga_info_t;
struct wga_mags_t;

constexpr int WGA_MATERIAL_NAME_MAX = 20;
constexpr int WGA_MATERIAL_COMMENT_MAX = 100;

// One line of the file. A value written as '*' or '?' is HUGE_VAL. A kept
// comment line has index -1, an empty name and the line as its comment.
struct wga_material_t {
    std::int16_t index;
    char name[WGA_MATERIAL_NAME_MAX + 2];
    double n;
    double k;
    double pcor;
    double disper[4];
    char comment[WGA_MATERIAL_COMMENT_MAX + 1];
    std::uint8_t reserved[3];
};
static_assert(sizeof(wga_material_t) == 184, "a material record is 184 bytes");

// Reads the file into a new table that ends with at least one zero-filled
// record; on success the table at *table is freed and replaced, on failure
// it stays as it was.
err_code_t wga_read_materials(const char* path, wga_material_t** table);
// Builds, once per process, the description of a material line that the
// reader's help text shows; wga_materials_format gives it (empty before).
err_code_t wga_materials_format_text();
const char* wga_materials_format();
err_code_t wga_default_mags(wga_mags_t* mags);
err_code_t wga_check_mags(const sysinfo_t* si, wga_info_t* wi);
