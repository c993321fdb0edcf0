/*
 * Allocates, resizes and frees the matrix, grid, array and pointer-list headers. All of them use
 * shared helpers that pair a data pointer with an element count and go through the gl_MallocHook,
 * gl_CallocHook and gl_FreeHook hooks. Each alloc function takes its size from dimensions already
 * stored in the header. Each resize takes new dimensions, allocates again only when growing or
 * when shrinking without keep, and records the new shape only when the block ends up large enough.
 * Row blocks place their row-pointer table and their rows in one allocation. The pixel helpers
 * turn coordinates into addresses within a header's window.
 */
#include "data/matrix.h"

#include <cstring>
#include <limits>

#include "base/hooks.h"

namespace {

// Element counts are limited to the int32 range because size is stored as an int32.
constexpr std::int64_t k_max_count = std::numeric_limits<std::int32_t>::max();

// Element count of a width x height plane; a non-positive side holds nothing.
std::int64_t plane_count(std::int64_t width, std::int64_t height)
{
    return width > 0 && height > 0 ? width * height : 0;
}

std::int64_t window_count(const wn_window_t& w) { return plane_count(w.width, w.height); }

// Mask rows are padded to whole 32-bit words.
std::int64_t padded_width(std::int64_t width) { return (width + 3) & ~std::int64_t{3}; }

// For example, a 10 by 3 mask has rows padded to 12 bytes, so it needs 36.
std::int64_t mask_count(const wn_window_t& w)
{
    return w.width > 0 && w.height > 0 ? padded_width(w.width) * w.height : 0;
}

// The block handling that every family shares: `block` and `size` are the
// header's data pointer and element count.

template <class T> void release_block(T*& block, std::int32_t& size)
{
    // Setting size to 0 makes a later resize treat the header as holding nothing.
    if (block)
        gl_FreeHook(block);
    block = nullptr;
    size = 0;
}

template <class T> err_code_t take_block(T*& block, std::int32_t& size, std::int64_t count, bool zeroed)
{
    // The calloc path returns zeroed memory, while the malloc path leaves the contents unset.
    // Callers have already limited count to the int32 range before the cast below.
    void* p = zeroed ? gl_CallocHook(static_cast<std::size_t>(count), sizeof(T))
                     : gl_MallocHook(static_cast<std::size_t>(count) * sizeof(T));
    if (!p)
        return ERR_NO_MEM;
    block = static_cast<T*>(p);
    size = static_cast<std::int32_t>(count);
    return 0;
}

// A block held from an earlier allocation is released first, so that
// allocating twice into one header does not lose memory.
template <class T> err_code_t alloc_block(T*& block, std::int32_t& size, std::int64_t count)
{
    // The count is checked before the old block is released, so a rejected count leaves both the
    // block and the size untouched.
    if (count <= 0 || count > k_max_count)
        return ERR_PARAM_OUT_OF_RANGE;
    release_block(block, size);
    return take_block(block, size, count, false);
}

// The zero-filling variant accepts a count of 0: it leaves the header without a block.
template <class T> err_code_t alloc_block_zeroed(T*& block, std::int32_t& size, std::int64_t count)
{
    if (count < 0 || count > k_max_count)
        return ERR_PARAM_OUT_OF_RANGE;
    release_block(block, size);
    if (count == 0)
        return 0;
    return take_block(block, size, count, true);
}

enum class resized { store, released, failed };

// The common resize rule. On `store` the caller records the new dimensions;
// on `released` (a count of 0) and `failed` it keeps the old ones.
template <class T>
resized resize_block(T*& block, std::int32_t& size, std::int64_t count, bool keep, err_code_t& result)
{
    result = 0;
    // A header with no block is given a size of 0, so a stale size is not mistaken for capacity.
    if (!block)
        size = 0;
    if (count <= 0) {
        release_block(block, size);
        return resized::released;
    }
    // A count that is too large leaves the old block in place.
    if (count > k_max_count) {
        result = ERR_PARAM_OUT_OF_RANGE;
        return resized::failed;
    }
    // When shrinking with keep, size is not lowered. A block of 100 asked for 60 keeps size 100,
    // so size records capacity rather than the current shape.
    if (count > size || (count < size && !keep)) {
        release_block(block, size);
        // The old block is released before the new one is taken. On ERR_NO_MEM the header holds no
        // block and a size of 0, while the caller keeps its old dimensions.
        result = take_block(block, size, count, false);
        if (result != 0)
            return resized::failed;
    }
    return resized::store;
}

template <class H> void zero_header(H* h) { std::memset(static_cast<void*>(h), 0, sizeof(H)); }

template <class M> err_code_t matrix_resize(M* m, const wn_window_t* window, bool keep, std::int64_t count)
{
    err_code_t result;
    // The window is recorded only when the block can hold the new count. After a release or a
    // failure the old window stays.
    if (resize_block(m->matrix, m->size, count, keep, result) == resized::store)
        m->window = *window;
    return result;
}

template <class M> err_code_t matrix_resize(M* m, const wn_window_t* window, bool keep)
{
    return matrix_resize(m, window, keep, window_count(*window));
}

template <class M> void matrix_free(M* m)
{
    release_block(m->matrix, m->size);
    m->window.width = 0;
    m->window.height = 0;
}

template <class A> err_code_t array_resize(A* a, int count, bool keep)
{
    err_code_t result;
    switch (resize_block(a->data, a->size, count, keep, result)) {
    case resized::store:
        // A release sets count to 0, while a failure leaves the old count beside the emptied or
        // unchanged block.
        a->count = count;
        break;
    case resized::released:
        a->count = 0;
        break;
    case resized::failed:
        break;
    }
    return result;
}

template <class A> void array_free(A* a)
{
    release_block(a->data, a->size);
    a->count = 0;
}

} // namespace

// int32 matrices: on a refused allocation the window stays.
void mat_i4_init(mat_i4_t* m) { zero_header(m); }
// On any failure the window is left as it was.
err_code_t mat_i4_alloc(mat_i4_t* m) { return alloc_block(m->matrix, m->size, window_count(m->window)); }
err_code_t mat_i4_resize(mat_i4_t* m, const wn_window_t* window, bool keep)
{
    return matrix_resize(m, window, keep);
}
void mat_i4_free(mat_i4_t* m) { matrix_free(m); }

// int16 matrices: a refused allocation zeroes the width and height.
void mat_i2_init(mat_i2_t* m) { zero_header(m); }
err_code_t mat_i2_alloc(mat_i2_t* m)
{
    err_code_t result = alloc_block(m->matrix, m->size, window_count(m->window));
    // Only an allocation failure clears the dimensions; an out-of-range count leaves them.
    if (result == ERR_NO_MEM)
        m->window.width = m->window.height = 0;
    return result;
}
err_code_t mat_i2_resize(mat_i2_t* m, const wn_window_t* window, bool keep)
{
    return matrix_resize(m, window, keep);
}
void mat_i2_free(mat_i2_t* m) { matrix_free(m); }

// Intensity planes.
void mat_inten_init(mat_inten_t* m) { zero_header(m); }
err_code_t mat_inten_alloc(mat_inten_t* m)
{
    // One plane per bucket, so 4 buckets of a 100 by 50 window need 20000 elements. Zero or
    // negative buckets give a count of 0, which alloc_block rejects.
    std::int64_t count = m->n_buckets > 0 ? m->n_buckets * window_count(m->window) : 0;
    err_code_t result = alloc_block(m->matrix, m->size, count);
    if (result == ERR_NO_MEM)
        m->n_buckets = m->window.width = m->window.height = 0;
    return result;
}
err_code_t mat_inten_resize(mat_inten_t* m, const wn_window_t* window, int n_buckets, bool keep)
{
    std::int64_t count = n_buckets > 0 ? n_buckets * window_count(*window) : 0;
    // Bucket counts beyond the int16 field are refused before the block is touched.
    if (n_buckets > std::numeric_limits<std::int16_t>::max())
        return ERR_PARAM_OUT_OF_RANGE;
    err_code_t result;
    if (resize_block(m->matrix, m->size, count, keep, result) == resized::store) {
        m->window = *window;
        m->n_buckets = static_cast<std::int16_t>(n_buckets);
    }
    return result;
}
void mat_inten_free(mat_inten_t* m)
{
    matrix_free(m);
    m->n_buckets = 0;
}

// Byte masks, counted in bytes of padded rows.
void mat_u1_init(mat_u1_t* m) { zero_header(m); }
err_code_t mat_u1_alloc(mat_u1_t* m)
{
    err_code_t result = alloc_block(m->matrix, m->size, mask_count(m->window));
    if (result == ERR_NO_MEM)
        m->window.width = m->window.height = 0;
    return result;
}
err_code_t mat_u1_resize(mat_u1_t* m, const wn_window_t* window, bool keep)
{
    // The mask is sized on padded rows, so size counts bytes including the padding.
    return matrix_resize(m, window, keep, mask_count(*window));
}
void mat_u1_free(mat_u1_t* m) { matrix_free(m); }

void mat_e4_init(mat_e4_t* m) { zero_header(m); }
err_code_t mat_e4_alloc(mat_e4_t* m) { return alloc_block(m->matrix, m->size, window_count(m->window)); }
// A count of 0 releases any block and returns success without allocating.
err_code_t mat_e4_alloc_zeroed(mat_e4_t* m)
{
    return alloc_block_zeroed(m->matrix, m->size, window_count(m->window));
}
err_code_t mat_e4_resize(mat_e4_t* m, const wn_window_t* window, bool keep)
{
    return matrix_resize(m, window, keep);
}
void mat_e4_free(mat_e4_t* m) { matrix_free(m); }

void mat_e8_init(mat_e8_t* m) { zero_header(m); }
err_code_t mat_e8_alloc(mat_e8_t* m) { return alloc_block(m->matrix, m->size, window_count(m->window)); }
err_code_t mat_e8_alloc_zeroed(mat_e8_t* m)
{
    return alloc_block_zeroed(m->matrix, m->size, window_count(m->window));
}
err_code_t mat_e8_resize(mat_e8_t* m, const wn_window_t* window, bool keep)
{
    return matrix_resize(m, window, keep);
}
void mat_e8_free(mat_e8_t* m) { matrix_free(m); }

// Grids have no origin; a refused allocation and a resize to nothing zero the dimensions.
void grid_e4_init(grid_e4_t* g) { zero_header(g); }
err_code_t grid_e4_alloc(grid_e4_t* g)
{
    const std::int64_t count = plane_count(g->width, g->height);
    // An empty grid releases its block, clears the dimensions and reports an error, unlike the
    // zeroed matrix variants.
    if (count == 0) {
        release_block(g->matrix, g->size);
        g->width = g->height = 0;
        return ERR_PARAM_OUT_OF_RANGE;
    }
    err_code_t result = alloc_block(g->matrix, g->size, count);
    if (result == ERR_NO_MEM)
        g->width = g->height = 0;
    return result;
}
err_code_t grid_e4_resize(grid_e4_t* g, int width, int height, bool keep)
{
    // The limit matches the int16 width and height fields.
    if (width > std::numeric_limits<std::int16_t>::max() || height > std::numeric_limits<std::int16_t>::max())
        return ERR_PARAM_OUT_OF_RANGE;
    err_code_t result;
    switch (resize_block(g->matrix, g->size, plane_count(width, height), keep, result)) {
    case resized::store:
        g->width = static_cast<std::int16_t>(width);
        g->height = static_cast<std::int16_t>(height);
        break;
    case resized::released:
        g->width = g->height = 0;
        break;
    case resized::failed:
        // The block was already released by this point, so the dimensions are cleared to match. A
        // count that is too large keeps the old block and the old dimensions.
        if (result == ERR_NO_MEM)
            g->width = g->height = 0;
        break;
    }
    return result;
}
void grid_e4_free(grid_e4_t* g)
{
    release_block(g->matrix, g->size);
    g->width = g->height = 0;
}

void arr_point_init(arr_point_t* a) { zero_header(a); }
// The size comes from the count field, so a count of 0 is refused.
err_code_t arr_point_alloc(arr_point_t* a) { return alloc_block(a->data, a->size, a->count); }
err_code_t arr_point_resize(arr_point_t* a, int count, bool keep) { return array_resize(a, count, keep); }
void arr_point_free(arr_point_t* a) { array_free(a); }

void arr_fpair_init(arr_fpair_t* a) { zero_header(a); }
err_code_t arr_fpair_alloc(arr_fpair_t* a) { return alloc_block(a->data, a->size, a->count); }
err_code_t arr_fpair_resize(arr_fpair_t* a, int count, bool keep) { return array_resize(a, count, keep); }
void arr_fpair_free(arr_fpair_t* a) { array_free(a); }

void arr_u1_init(arr_u1_t* a) { zero_header(a); }
err_code_t arr_u1_alloc(arr_u1_t* a) { return alloc_block(a->data, a->size, a->count); }
err_code_t arr_u1_resize(arr_u1_t* a, int count, bool keep) { return array_resize(a, count, keep); }
void arr_u1_free(arr_u1_t* a) { array_free(a); }

void ptr_list_init(ptr_list_t* list) { zero_header(list); }

// A list's count is set to the new length before allocating, so it says
// nothing about an array the list may still hold: such an array and its
// blocks are left to the owner (ptr_list_free before allocating again).
err_code_t ptr_list_alloc(ptr_list_t* list)
{
    std::int32_t count = list->count;
    if (count < 1)
        return ERR_PARAM_OUT_OF_RANGE;
    // The pointer array is zero-filled, so ptr_list_free skips entries that were never set.
    list->items = static_cast<void**>(gl_CallocHook(static_cast<std::size_t>(count), sizeof(void*)));
    if (!list->items) {
        list->count = 0;
        return ERR_NO_MEM;
    }
    return 0;
}

void ptr_list_free(ptr_list_t* list)
{
    if (list->items) {
        // Each non-null entry is passed to gl_FreeHook, so the entries are expected to be blocks
        // from the same hooks.
        for (std::int32_t i = 0; i < list->count; ++i)
            if (list->items[i])
                gl_FreeHook(list->items[i]);
        gl_FreeHook(list->items);
    }
    list->items = nullptr;
    list->count = 0;
}

namespace {

// Makes one allocation holding n row pointers followed by n rows. The returned table is the start
// of that block, so freeing it releases the rows too.
void** lay_out_row_block(std::size_t n, std::size_t row_bytes)
{
    // Sizes whose byte count would overflow size_t give null instead of a wrapped length.
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(void*))
        return nullptr;
    std::size_t table = n * sizeof(void*);
    if (row_bytes != 0 && n > (std::numeric_limits<std::size_t>::max() - table) / row_bytes)
        return nullptr;
    std::size_t total = table + n * row_bytes;
    // For example, with 8-byte pointers, 3 rows of 16 bytes need 24 + 48 = 72 bytes, and the rows
    // start at offsets 24, 40 and 56.
    if (total == 0)
        return nullptr;
    void* p = gl_MallocHook(total);
    if (!p)
        return nullptr;
    void** rows = static_cast<void**>(p);
    char* first = static_cast<char*>(p) + table;
    for (std::size_t i = 0; i < n; ++i)
        rows[i] = first + i * row_bytes;
    return rows;
}

} // namespace

// Any zero dimension gives null.
void** row_block_alloc(std::size_t n, std::size_t row_length, std::size_t elem_size)
{
    if (n == 0 || row_length == 0 || elem_size == 0)
        return nullptr;
    if (row_length > std::numeric_limits<std::size_t>::max() / elem_size)
        return nullptr;
    return lay_out_row_block(n, row_length * elem_size);
}

// Unlike the unsigned variant, this accepts a row length or element size of 0, which gives a table
// of pointers that all share one address. A row count of 0 still gives null through the zero-total
// check.
void** row_block_alloc_signed(long n, long row_length, long elem_size)
{
    // Negative dimensions describe no block at all.
    if (n < 0 || row_length < 0 || elem_size < 0)
        return nullptr;
    std::size_t length = static_cast<std::size_t>(row_length);
    std::size_t elem = static_cast<std::size_t>(elem_size);
    if (elem != 0 && length > std::numeric_limits<std::size_t>::max() / elem)
        return nullptr;
    return lay_out_row_block(static_cast<std::size_t>(n), length * elem);
}

// Only the two low bits are tested, so on two's-complement values -8 also counts as a multiple of
// 4.
bool is_multiple_of_4(long value) { return (value & 3) == 0; }

namespace {

template <class M> auto* pixel_ptr(const M* m, const wn_window_t* window)
{
    // The offset is counted in elements from the matrix origin, using the matrix width as the row
    // stride. For a matrix window at 10,20 of width 100, the pixel at 12,23 lies 3*100 + 2 = 302
    // elements in.
    std::ptrdiff_t offset =
        std::ptrdiff_t{window->y - m->window.y} * m->window.width + (window->x - m->window.x);
    return m->matrix + offset;
}

} // namespace

std::int32_t* mat_i4_pixel_ptr(const mat_i4_t* m, const wn_window_t* window) { return pixel_ptr(m, window); }

std::int16_t* mat_i2_pixel_ptr(const mat_i2_t* m, const wn_window_t* window) { return pixel_ptr(m, window); }

void mat_i4_row_pointers(const mat_i4_t* m, const wn_window_t* window, std::int32_t** table)
{
    const wn_window_t& w = window ? *window : m->window;
    std::int32_t* row = mat_i4_pixel_ptr(m, &w);
    // The table receives w.height entries, and the first is written even when the height is 0 or
    // less.
    table[0] = row;
    for (int i = 1; i < w.height; ++i)
        table[i] = row + std::ptrdiff_t{i} * m->window.width;
}

std::uint8_t* mat_u1_pixel_ptr(const mat_u1_t* m, int x, int y)
{
    // Mask rows are stored from the bottom up. With a window at y 0 and a height of 4, y 0 maps to
    // stored row 3.
    std::ptrdiff_t stored_row = std::ptrdiff_t{m->window.y} + m->window.height - y - 1;
    return m->matrix + (x - m->window.x) + padded_width(m->window.width) * stored_row;
}

void u_copy_i2(std::int16_t* destination, const std::int16_t* source, std::size_t n)
{
    // A count of 0 skips the copy, so null pointers are accepted with it.
    if (n > 0)
        std::memcpy(destination, source, n * sizeof(std::int16_t));
}
