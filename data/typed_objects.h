// Self-describing heap records: a vector and a 2-D array of one element type,
// each carrying its element size and a copy of the type's no-data value.
#pragma once

#include <cstdint>

#include "data/window.h"

// Element codes; each has an element size and a no-data value.
enum tv_type_t {
    TV_INT8 = 0,   // 1 byte, 127
    TV_UINT8 = 1,  // 1 byte, 255
    TV_INT16 = 2,  // 2 bytes, 0x7FFF
    TV_UINT16 = 3, // 2 bytes, 0xFFFF
    TV_INT32 = 4,  // 4 bytes, 0x7FFFFFFF
    TV_UINT32 = 5, // 4 bytes, 0xFFFFFFFF
    TV_LONG = 6,   // 4 bytes, 0x7FFFFFFF
    TV_ULONG = 7,  // 4 bytes, 0xFFFFFFFF
    TV_FLOAT = 8,  // 4 bytes, the largest finite float
    TV_DOUBLE = 9, // 8 bytes, HUGE_VAL
};

struct tv_vec_t {
    void* data;
    std::int32_t type;
    std::uint64_t count;
    void* nodata; // heap copy of the type's no-data value
    bool flag;
    std::uint64_t alloc_count;
    std::uint64_t elem_size;
};

struct tv_arr2_t {
    void** rows; // one pointer per row into `data`
    std::int32_t type;
    wn_window_t window; // x = y = 0
    std::uint64_t count;
    void* nodata;
    bool flag;
    void* data;
    std::uint64_t alloc_count;
    std::uint64_t elem_size;
};

// Null for a count of 0, an unknown type or when memory runs out.
tv_vec_t* tv_vec_create(std::uint64_t count, int type);
tv_vec_t* tv_vec_create_zeroed(std::uint64_t count, int type);
void tv_vec_destroy(tv_vec_t* v);

tv_arr2_t* tv_arr2_create(int width, int height, int type);
tv_arr2_t* tv_arr2_create_zeroed(int width, int height, int type);
void tv_arr2_destroy(tv_arr2_t* a);
