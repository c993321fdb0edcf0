// The frame-block container: n equally sized frames of one element size, held
// in one contiguous buffer or in one buffer per frame.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "data/window.h"

struct fblk_t {
    std::int32_t alloc_size;      // bytes of the contiguous buffer
    wn_window_t alloc_win;        // `stored` scaled by the element size (for dumps)
    std::int32_t alloc_blocks;    // blocks allocated
    std::int32_t alloc_blocksize; // bytes per allocated block
    std::int32_t alloc_elem_size;
    std::int32_t table_size; // capacity of `blocks`
    std::int32_t separate;   // set by the owner: non-zero = one buffer per block
    std::int32_t elem_size;
    std::int32_t elem_res;  // bits per element, recorded only
    std::int32_t size;      // n_blocks * blocksize
    std::int32_t blocksize; // window width * height * elem_size
    std::int32_t n_blocks;
    wn_window_t window; // as requested
    wn_window_t stored; // window widened to multiples of 4; the layout of each block
    void* matrix;       // the contiguous buffer, or block 0 in separate mode
    void** blocks;
    std::int32_t qsize;     // block count the owner asks for
    std::int16_t n_buckets; // block count of the last allocation
};

void fblk_init(fblk_t* c);
err_code_t fblk_alloc(fblk_t* c, const wn_window_t* window, int n, int elem_size, int elem_res);
err_code_t fblk_realloc(fblk_t* c);
err_code_t fblk_realloc_qsize(fblk_t* c);
err_code_t fblk_resize(fblk_t* c, const wn_window_t* window, int n, bool keep);
void fblk_clear(fblk_t* c);
void fblk_free(fblk_t* c);
// Row addresses of a window (null: the container's window) of block b, one
// per window row; the first entry is always written. No checks.
void fblk_row_pointers(const fblk_t* c, const wn_window_t* window, int b, void** table);
