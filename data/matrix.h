// Typed containers: a header owned by the caller and one data block that the
// header owns, taken and released through the allocation hooks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/errors.h"
#include "data/window.h"

// The int32 height or phase value that means no data; every value at or above it is invalid.
constexpr std::int32_t BAD_DATA_I4 = 0x7FFFFFF8;

struct mat_i4_t {
    std::int32_t size;
    wn_window_t window;
    std::int16_t slot1;
    std::int16_t slot2;
    std::int32_t* matrix;
};

struct mat_i2_t {
    std::int32_t size;
    wn_window_t window;
    std::int16_t slot1;
    std::int16_t slot2;
    std::int16_t* matrix;
};

// n_buckets planes of width * height intensities, one after the other.
struct mat_inten_t {
    std::int32_t size;
    wn_window_t window;
    std::int16_t n_buckets;
    std::int16_t range;
    std::int16_t* matrix;
};

// Byte mask with rows padded to a multiple of 4 bytes, stored bottom-up.
struct mat_u1_t {
    std::int32_t size;
    wn_window_t window;
    std::uint8_t bits;
    std::uint8_t slot1_pad;
    std::int16_t slot2;
    std::uint8_t* matrix;
};

struct mat_e4_t {
    std::int32_t size;
    wn_window_t window;
    std::int16_t slot1;
    std::int16_t slot2;
    std::uint32_t* matrix;
};

struct mat_e8_t {
    std::int32_t size;
    wn_window_t window;
    std::int16_t slot1;
    std::int16_t slot2;
    std::uint64_t* matrix;
};

struct grid_e4_t {
    std::int32_t size;
    std::int16_t width;
    std::int16_t height;
    std::uint32_t* matrix;
};

struct arr_point_elem_t {
    std::int32_t x;
    std::int32_t y;
    float value;
};

struct arr_fpair_elem_t {
    float a;
    float b;
};

struct arr_point_t {
    std::int32_t size;
    std::int32_t count;
    arr_point_elem_t* data;
};

struct arr_fpair_t {
    std::int32_t size;
    std::int32_t count;
    arr_fpair_elem_t* data;
};

struct arr_u1_t {
    std::int32_t size;
    std::int32_t count;
    std::uint8_t* data;
};

// A list that owns the blocks it points to.
struct ptr_list_t {
    std::int32_t count;
    void** items;
};

void mat_i4_init(mat_i4_t* m);
err_code_t mat_i4_alloc(mat_i4_t* m);
err_code_t mat_i4_resize(mat_i4_t* m, const wn_window_t* window, bool keep);
void mat_i4_free(mat_i4_t* m);

void mat_i2_init(mat_i2_t* m);
err_code_t mat_i2_alloc(mat_i2_t* m);
err_code_t mat_i2_resize(mat_i2_t* m, const wn_window_t* window, bool keep);
void mat_i2_free(mat_i2_t* m);

void mat_inten_init(mat_inten_t* m);
err_code_t mat_inten_alloc(mat_inten_t* m);
err_code_t mat_inten_resize(mat_inten_t* m, const wn_window_t* window, int n_buckets, bool keep);
void mat_inten_free(mat_inten_t* m);

void mat_u1_init(mat_u1_t* m);
err_code_t mat_u1_alloc(mat_u1_t* m);
err_code_t mat_u1_resize(mat_u1_t* m, const wn_window_t* window, bool keep);
void mat_u1_free(mat_u1_t* m);

void mat_e4_init(mat_e4_t* m);
err_code_t mat_e4_alloc(mat_e4_t* m);
err_code_t mat_e4_alloc_zeroed(mat_e4_t* m);
err_code_t mat_e4_resize(mat_e4_t* m, const wn_window_t* window, bool keep);
void mat_e4_free(mat_e4_t* m);

void mat_e8_init(mat_e8_t* m);
err_code_t mat_e8_alloc(mat_e8_t* m);
err_code_t mat_e8_alloc_zeroed(mat_e8_t* m);
err_code_t mat_e8_resize(mat_e8_t* m, const wn_window_t* window, bool keep);
void mat_e8_free(mat_e8_t* m);

void grid_e4_init(grid_e4_t* g);
err_code_t grid_e4_alloc(grid_e4_t* g);
err_code_t grid_e4_resize(grid_e4_t* g, int width, int height, bool keep);
void grid_e4_free(grid_e4_t* g);

void arr_point_init(arr_point_t* a);
err_code_t arr_point_alloc(arr_point_t* a);
err_code_t arr_point_resize(arr_point_t* a, int count, bool keep);
void arr_point_free(arr_point_t* a);

void arr_fpair_init(arr_fpair_t* a);
err_code_t arr_fpair_alloc(arr_fpair_t* a);
err_code_t arr_fpair_resize(arr_fpair_t* a, int count, bool keep);
void arr_fpair_free(arr_fpair_t* a);

void arr_u1_init(arr_u1_t* a);
err_code_t arr_u1_alloc(arr_u1_t* a);
err_code_t arr_u1_resize(arr_u1_t* a, int count, bool keep);
void arr_u1_free(arr_u1_t* a);

void ptr_list_init(ptr_list_t* list);
err_code_t ptr_list_alloc(ptr_list_t* list);
void ptr_list_free(ptr_list_t* list);

// n row pointers followed by n rows, in one block released with gl_FreeHook.
void** row_block_alloc(std::size_t n, std::size_t row_length, std::size_t elem_size);
void** row_block_alloc_signed(long n, long row_length, long elem_size);
bool is_multiple_of_4(long value);

// Pixel and row addressing; the caller guarantees that the window lies within the matrix.
std::int32_t* mat_i4_pixel_ptr(const mat_i4_t* m, const wn_window_t* window);
std::int16_t* mat_i2_pixel_ptr(const mat_i2_t* m, const wn_window_t* window);
void mat_i4_row_pointers(const mat_i4_t* m, const wn_window_t* window, std::int32_t** table);
std::uint8_t* mat_u1_pixel_ptr(const mat_u1_t* m, int x, int y);
void u_copy_i2(std::int16_t* destination, const std::int16_t* source, std::size_t n);
