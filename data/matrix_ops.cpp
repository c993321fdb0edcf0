#include "data/matrix_ops.h"

#include <algorithm>
#include <cstring>

#include "data/parallel.h"

namespace {

bool lies_within(const wn_window_t* window, const wn_window_t* outer)
{
    wn_relation_t r = wn_compare(window, outer);
    return r == WN_INSIDE || r == WN_EQUAL;
}

template <class M, class Resize> err_code_t resize_align4(M* m, Resize resize)
{
    wn_window_t aligned = m->window;
    wn_align_x4(&aligned);
    wn_align_y4(&aligned);
    return resize(m, &aligned, true);
}

template <class M, class T> void fill_all(M* m, T value)
{
    if (!m->matrix || m->window.width < 1 || m->window.height < 1)
        return;
    std::fill_n(m->matrix, std::ptrdiff_t{m->window.width} * m->window.height, value);
}

// Rows of a matrix, addressed directly so that windows of any height need no table.
struct rows_t {
    std::int32_t* first;   // element (window.x, window.y)
    std::ptrdiff_t stride; // elements between rows
    std::int32_t* row(std::ptrdiff_t i) const { return first + i * stride; }
};

rows_t rows_of(const mat_i4_t* m, const wn_window_t& w) { return {mat_i4_pixel_ptr(m, &w), m->window.width}; }

// Tells whether any of the n values is valid. Works in chunks without an early
// exit inside, so the compiler can vectorise the test.
bool any_valid(const std::int32_t* p, std::ptrdiff_t n)
{
    constexpr std::ptrdiff_t chunk = 64;
    std::ptrdiff_t i = 0;
    for (; i + chunk <= n; i += chunk) {
        int found = 0;
        for (std::ptrdiff_t k = 0; k < chunk; ++k)
            found |= p[i + k] < BAD_DATA_I4;
        if (found)
            return true;
    }
    for (; i < n; ++i)
        if (p[i] < BAD_DATA_I4)
            return true;
    return false;
}

// Index of the first valid value in p[0, limit), or limit.
std::ptrdiff_t first_valid(const std::int32_t* p, std::ptrdiff_t limit)
{
    for (std::ptrdiff_t i = 0; i < limit; ++i)
        if (p[i] < BAD_DATA_I4)
            return i;
    return limit;
}

// Index of the last valid value in p[floor, n), or floor - 1.
std::ptrdiff_t last_valid(const std::int32_t* p, std::ptrdiff_t n, std::ptrdiff_t floor)
{
    for (std::ptrdiff_t i = n - 1; i >= floor; --i)
        if (p[i] < BAD_DATA_I4)
            return i;
    return floor - 1;
}

// Values of a valid-window search per thread below which one more thread
// does not pay.
constexpr std::int64_t VALID_SEARCH_VALUES_PER_THREAD = std::int64_t{1} << 20;

// The rows and columns of rows [from, to) that hold valid values; top >
// bottom when none does.
struct extent_t {
    std::ptrdiff_t top, bottom, left, right;
};

extent_t valid_extent(const rows_t& rows, std::ptrdiff_t n, std::ptrdiff_t from, std::ptrdiff_t to)
{
    std::ptrdiff_t top = from;
    while (top < to && !any_valid(rows.row(top), n))
        ++top;
    if (top == to)
        return {to, to - 1, n, -1};
    std::ptrdiff_t bottom = to - 1;
    while (bottom > top && !any_valid(rows.row(bottom), n))
        --bottom;

    // Each row only needs looking at left of the leftmost valid column found so
    // far and right of the rightmost, so the rows are read about once.
    std::ptrdiff_t left = n, right = -1;
    for (std::ptrdiff_t r = top; r <= bottom; ++r) {
        const std::int32_t* p = rows.row(r);
        left = std::min(left, first_valid(p, left));
        right = std::max(right, last_valid(p, n, std::max(right + 1, left)));
    }
    return {top, bottom, left, right};
}

extent_t joined(const extent_t& a, const extent_t& b)
{
    if (a.top > a.bottom)
        return b;
    if (b.top > b.bottom)
        return a;
    return {std::min(a.top, b.top), std::max(a.bottom, b.bottom), std::min(a.left, b.left),
            std::max(a.right, b.right)};
}

void fill_rows(const rows_t& rows, std::ptrdiff_t from, std::ptrdiff_t to, std::ptrdiff_t x0,
               std::ptrdiff_t n)
{
    for (std::ptrdiff_t r = from; r < to; ++r)
        std::fill_n(rows.row(r) + x0, n, BAD_DATA_I4);
}

// One row of the subtraction. Whole chunks go through local copies, which
// cannot alias, so the compiler vectorises them at the default optimisation.
bool subtract_row(std::int32_t* a, const std::int32_t* b, std::ptrdiff_t n, std::int32_t lo, std::int32_t hi)
{
    constexpr std::ptrdiff_t chunk = 64;
    std::uint32_t out_of_range = 0;
    std::ptrdiff_t i = 0;
    for (; i + chunk <= n; i += chunk) {
        std::int32_t av[chunk], bv[chunk];
        std::memcpy(av, a + i, sizeof av);
        std::memcpy(bv, b + i, sizeof bv);
        for (std::ptrdiff_t k = 0; k < chunk; ++k)
            out_of_range |= mat_i4_subtract_pixel(av[k], bv[k], lo, hi);
        std::memcpy(a + i, av, sizeof av);
    }
    for (; i < n; ++i)
        out_of_range |= mat_i4_subtract_pixel(a[i], b[i], lo, hi);
    return out_of_range != 0;
}

} // namespace

err_code_t mat_i4_resize_align4(mat_i4_t* m) { return resize_align4(m, mat_i4_resize); }
err_code_t mat_e8_resize_align4(mat_e8_t* m) { return resize_align4(m, mat_e8_resize); }

void mat_i4_fill(mat_i4_t* m, std::int32_t value) { fill_all(m, value); }
void mat_i2_fill(mat_i2_t* m, std::int16_t value) { fill_all(m, value); }

err_code_t mat_i2_fill_window(mat_i2_t* m, const wn_window_t* window, std::int16_t value)
{
    if (!m || !m->matrix || !window)
        return ERR_BAD_PARAM;
    if (!lies_within(window, &m->window))
        return ERR_IMPROPER_WINDOW;
    std::int16_t* first = mat_i2_pixel_ptr(m, window);
    for (int r = 0; r < window->height; ++r)
        std::fill_n(first + std::ptrdiff_t{r} * m->window.width, window->width, value);
    return 0;
}

err_code_t mat_i4_copy_window(const mat_i4_t* source, mat_i4_t* destination)
{
    const wn_window_t& w = destination->window;
    if (!lies_within(&w, &source->window))
        return ERR_IMPROPER_WINDOW;
    if (!source->matrix || !destination->matrix)
        return ERR_BAD_PARAM;
    rows_t from = rows_of(source, w);
    const std::size_t row_bytes = std::size_t(w.width) * sizeof(std::int32_t);
    for (int r = 0; r < w.height; ++r)
        std::memcpy(destination->matrix + std::ptrdiff_t{r} * w.width, from.row(r), row_bytes);
    return 0;
}

err_code_t mat_i4_valid_window(const mat_i4_t* m, const wn_window_t* window, wn_window_t* out)
{
    const wn_window_t w = window ? *window : m->window;
    if (!lies_within(&w, &m->window))
        return ERR_IMPROPER_WINDOW;
    *out = {0, 0, 0, 0};
    if (!m->matrix)
        return ERR_BAD_PARAM;
    const rows_t rows = rows_of(m, w);
    const std::ptrdiff_t n = w.width, h = w.height;

    // Bands of rows are searched apart and their extents joined; the
    // window found does not depend on how the rows were shared out.
    extent_t extents[PAR_MAX_BANDS];
    const int bands = par_for_bands(h, std::int64_t{n} * h, VALID_SEARCH_VALUES_PER_THREAD,
                                    [&](int band, std::int64_t from, std::int64_t to) {
                                        extents[band] = valid_extent(rows, n, from, to);
                                    });
    extent_t all = extents[0];
    for (int band = 1; band < bands; ++band)
        all = joined(all, extents[band]);
    if (all.top > all.bottom)
        return ERR_ALL_BAD_DATA;
    *out = {static_cast<std::int16_t>(w.x + all.left), static_cast<std::int16_t>(w.y + all.top),
            static_cast<std::int16_t>(all.right - all.left + 1),
            static_cast<std::int16_t>(all.bottom - all.top + 1)};
    return 0;
}

err_code_t mat_i4_crop_valid(mat_i4_t* m)
{
    wn_window_t valid;
    err_code_t result = mat_i4_valid_window(m, nullptr, &valid);
    if (result != 0)
        return result;
    if (wn_compare(&valid, &m->window) == WN_EQUAL)
        return 0;
    mat_i4_t cropped;
    mat_i4_init(&cropped);
    cropped.window = valid;
    result = mat_i4_alloc(&cropped);
    if (result != 0)
        return result;
    result = mat_i4_copy_window(m, &cropped);
    mat_i4_free(m);
    *m = cropped;
    return result;
}

err_code_t mat_i4_crop_valid_in_place(mat_i4_t* m) { return mat_i4_crop_valid_in_place_within(m, nullptr); }

err_code_t mat_i4_crop_valid_in_place_within(mat_i4_t* m, const wn_window_t* window)
{
    wn_window_t valid;
    err_code_t result = mat_i4_valid_window(m, window, &valid);
    if (result != 0)
        return result;
    // Row r of the valid window never lies before its new place, so moving
    // the rows in order overwrites only what has moved already. Full-width
    // rows lie one after another already and move as one block, or not at
    // all when they are in place.
    const rows_t from = rows_of(m, valid);
    const auto row_bytes = sizeof(std::int32_t) * static_cast<std::size_t>(valid.width);
    if (valid.width == m->window.width) {
        if (from.first != m->matrix)
            std::memmove(m->matrix, from.first, row_bytes * static_cast<std::size_t>(valid.height));
    } else {
        for (std::ptrdiff_t r = 0; r < valid.height; ++r)
            std::memmove(m->matrix + r * valid.width, from.row(r), row_bytes);
    }
    m->window = valid;
    return 0;
}

err_code_t mat_i4_subtract(mat_i4_t* a, const mat_i4_t* b, std::int32_t lo, std::int32_t hi)
{
    wn_window_t overlap;
    if (wn_intersect(&a->window, &b->window, &overlap) != 0)
        return ERR_WINDOWS_DISJOINT;
    if (!a->matrix || !b->matrix)
        return ERR_BAD_PARAM;

    const rows_t ra = rows_of(a, a->window);
    const rows_t ov_a = rows_of(a, overlap);
    const rows_t ov_b = rows_of(b, overlap);
    bool out_of_range = false;
    for (int r = 0; r < overlap.height; ++r)
        out_of_range |= subtract_row(ov_a.row(r), ov_b.row(r), overlap.width, lo, hi);

    // Everything of a that b does not cover has no data now.
    const std::ptrdiff_t width = a->window.width;
    const std::ptrdiff_t above = overlap.y - a->window.y;
    const std::ptrdiff_t below_from = above + overlap.height;
    const std::ptrdiff_t left = overlap.x - a->window.x;
    const std::ptrdiff_t right_from = left + overlap.width;
    fill_rows(ra, 0, above, 0, width);
    fill_rows(ra, below_from, a->window.height, 0, width);
    fill_rows(ra, above, below_from, 0, left);
    fill_rows(ra, above, below_from, right_from, width - right_from);
    return out_of_range ? ERR_SUBTRACT_OVERFLOW : 0;
}

void mat_u1_fill(mat_u1_t* mask, std::uint8_t value)
{
    if (!mask->matrix || mask->window.width < 1 || mask->window.height < 1)
        return;
    const std::ptrdiff_t padded = (std::ptrdiff_t{mask->window.width} + 3) & ~std::ptrdiff_t{3};
    std::memset(mask->matrix, value, static_cast<std::size_t>(padded * mask->window.height));
}

err_code_t mat_u1_set_bits(mat_u1_t* mask, const wn_window_t* window, std::uint8_t value)
{
    const wn_window_t w = window ? *window : mask->window;
    if (window && !lies_within(&w, &mask->window))
        return ERR_IMPROPER_WINDOW;
    if (!mask->matrix)
        return ERR_BAD_PARAM;
    const std::uint8_t bits = mask->bits;
    const std::uint8_t set = value & bits;
    for (int y = w.y; y < w.y + w.height; ++y) {
        std::uint8_t* p = mat_u1_pixel_ptr(mask, w.x, y);
        for (int i = 0; i < w.width; ++i)
            p[i] = static_cast<std::uint8_t>(set | (p[i] & ~bits));
    }
    return 0;
}
