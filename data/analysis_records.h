// Parameter and result records of the surface analysis, as the debug dumps
// print them. Plain records, owned by the caller.
#pragma once

#include <cstdint>

#include "data/matrix.h"

// Acquisition parameters.
struct acq_params_t {
    std::int32_t mask;
    std::int32_t n_buckets;
    std::int16_t ramp_mux;
    std::int16_t ramp_cal;
    std::int16_t ramp_gain;
    std::int16_t ramp_gain_dflt;
    std::int16_t sfac_limit;
    double target_intens;
    double target_range;
    std::int32_t sw_llc;
    std::int32_t light_level;
    std::int32_t min_mod;
    std::int32_t min_mod_count;
    std::int32_t n_sat_skip;
    std::int32_t n_bright_skip;
    std::uint8_t do_avg;
    std::int16_t avg_count;
    std::uint8_t avg_keep_sat;
    std::uint8_t awm_enable;
};

// Phase-unwrap parameters; phase_res holds a phase_res_t value.
struct unwrap_params_t {
    std::uint8_t algorithm;
    std::uint8_t type;
    std::int16_t phase_res;
    std::int32_t min_area_pixels;
    std::int32_t max_area_pixels;
    float pre_filter;
    std::int32_t discon_action;
    float discon_filter;
    float noise_thresh;
    std::int32_t order_by_size;
    mat_u1_t ref_mask;
};

// type: 0 piston, 1 plane, 2 sphere, 3 cylinder.
struct surface_fit_t {
    std::int32_t type;
    double offset;
    double x_coef;
    double y_coef;
    double x2y2_coef;
    double xy_coef;
    double x2_coef;
    double y2_coef;
    std::int16_t center_x;
    std::int16_t center_y;
};

// The coefficients of a piston, plane, sphere and cylinder fit of one surface.
struct fit_offsets_t {
    double pst_offset;
    double pln_offset;
    double pln_x_coef;
    double pln_y_coef;
    double sph_offset;
    double sph_x_coef;
    double sph_y_coef;
    double sph_x2y2_coef;
    double cyl_offset;
    double cyl_x_coef;
    double cyl_y_coef;
    double cyl_xy_coef;
    double cyl_x2_coef;
    double cyl_y2_coef;
};

// A polynomial fit along a line through (x0, y0), (x1, y1), (x2, y2) ... (xn, yn).
// type: 0 piston, 1 line, 2 parabola.
struct line_fit_t {
    std::int32_t type;
    double offset;
    double x_coef;
    double x2_coef;
    double x3_coef;
    double x4_coef;
    std::int32_t x0;
    std::int32_t y0;
    std::int32_t x1;
    std::int32_t y1;
    std::int32_t x2;
    std::int32_t y2;
    std::int32_t xn;
    std::int32_t yn;
    std::int32_t length;
    std::int32_t npoints;
};

// Peak-to-valley statistics of a surface, in its data units and pixel coordinates.
struct surface_stats_t {
    std::int32_t pv;
    std::int32_t peak;
    std::int32_t valley;
    double mean;
    std::int16_t peak_x;
    std::int16_t peak_y;
    std::int16_t valley_x;
    std::int16_t valley_y;
    std::int32_t npoints;
};

// One connected region of valid pixels and its bounding box.
struct region_t {
    std::int32_t region;
    std::int32_t npoints;
    std::int32_t xmin;
    std::int32_t ymin;
    std::int32_t xmax;
    std::int32_t ymax;
    std::int32_t dist;
};

constexpr int VALUE_TABLE_ROWS = 30;

// Four columns of 30 values and the value that stands for unity.
struct value_table_t {
    double column[4][VALUE_TABLE_ROWS];
    double unity;
};

// The transform that maps measured fiducials onto their nominal places.
struct fid_xform_t {
    double Asin;
    double Acos;
    double r1;
    double r2;
    double r3;
    double r4;
    double xoff;
    double yoff;
    double pverr;
    double rmserr;
    std::int32_t nfids;
};
