// Readable dumps of library records to a text stream, for diagnosis. Every
// line goes through u_fprintf_flush, so the stream is flushed as it is
// written; a null record prints "NULL\n".
#pragma once

#include <cstdio>

#include "data/analysis_records.h"
#include "data/frame_block.h"
#include "data/matrix.h"
#include "data/window.h"
#include "data/zernike.h"

void dump_window(std::FILE* stream, const wn_window_t* window);
// The matrix dumps end with a CRC-32 of the data when there is any.
void dump_mat_i2(std::FILE* stream, const mat_i2_t* m);
void dump_mat_inten(std::FILE* stream, const mat_inten_t* m); // the CRC covers the first plane
void dump_mat_i4(std::FILE* stream, const mat_i4_t* m);
void dump_mask(std::FILE* stream, const mat_u1_t* m);
void dump_fblk(std::FILE* stream, const fblk_t* f);

void dump_acq_params(std::FILE* stream, const acq_params_t* p);
void dump_unwrap_params(std::FILE* stream, const unwrap_params_t* p);
void dump_surface_fit(std::FILE* stream, const surface_fit_t* fit);
void dump_fit_offsets(std::FILE* stream, const fit_offsets_t* offsets);
void dump_line_fit(std::FILE* stream, const line_fit_t* fit);
void dump_surface_stats(std::FILE* stream, const surface_stats_t* stats);
void dump_zn_coefs(std::FILE* stream, const zn_coefs_t* coefs);
void dump_fpairs(std::FILE* stream, const arr_fpair_t* pairs);
void dump_regions(std::FILE* stream, const region_t* regions, int count);
void dump_value_table(std::FILE* stream, const value_table_t* table);
void dump_fid_xform(std::FILE* stream, const fid_xform_t* xform);

enum dump_style_t {
    DUMP_DECIMAL = 0,
    DUMP_HEX = 1,
    DUMP_OCTAL = 2,
    DUMP_BINARY = 3,
};

// Ten bytes a line, each line led by the index of its first byte. Returns
// count; an unknown style or a negative count prints a message through
// gl_PrintHook, dumps nothing and returns 0.
int dump_bytes(std::FILE* stream, const void* bytes, int count, int style);
