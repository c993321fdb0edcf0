/*
 * Keeps the buffers of a frame-block container: either one buffer cut into n equal blocks, or one
 * buffer per block, chosen by the separate flag that the owner sets before allocating. fblk_alloc
 * always frees first, widens the requested window into stored, and fills the blocks table so that
 * block i is reached through blocks[i] in both modes. fblk_alloc and fblk_resize then record the
 * derived sizes through record_shape. fblk_free leaves the shape fields in place, so fblk_realloc
 * can rebuild from window, n_buckets, elem_size and elem_res. fblk_init zeroes a header so that
 * the first free or alloc sees no buffers.
 */
#include "data/frame_block.h"

#include <cstring>
#include <limits>

#include "base/hooks.h"

namespace {

// alloc_size is an int32, so the total allocation is capped at the largest int32.
constexpr std::int64_t k_max_bytes = std::numeric_limits<std::int32_t>::max();

// The alignment helpers work on a copy, so the caller's window is left unchanged.
wn_window_t widened(const wn_window_t* window)
{
    wn_window_t w = *window;
    wn_align_x4(&w);
    wn_align_y4(&w);
    return w;
}

// Bytes of one block laid out on `stored`; 0 for an empty or negative window.
std::int64_t block_bytes(const wn_window_t& stored, std::int64_t elem_size)
{
    if (stored.width <= 0 || stored.height <= 0)
        return 0;
    return std::int64_t{stored.width} * stored.height * elem_size;
}

// Contiguous mode: block i starts i strides into the one buffer.
void point_table_into_buffer(fblk_t* c, int n, std::int64_t stride)
{
    // Blocks sit one stride apart. With a stride of 1600 bytes and n of 3, they start at base,
    // base+1600 and base+3200.
    auto* base = static_cast<std::uint8_t*>(c->matrix);
    for (int i = 0; i < n; ++i)
        c->blocks[i] = base + i * stride;
}

// The shape fields shared by a fresh allocation and a resize that keeps its buffers.
void record_shape(fblk_t* c, const wn_window_t& window, const wn_window_t& stored, int n, int e, int r)
{
    c->stored = stored;
    c->window = window;
    c->n_blocks = n;
    c->elem_size = e;
    c->elem_res = r;
    // blocksize and size come from the requested window, not the widened one, so they can be
    // smaller than the allocation. For example, a 10 by 10 window of 2-byte elements gives a
    // blocksize of 200, while a stored window of 12 by 12 would hold 288.
    c->blocksize = window.width > 0 && window.height > 0 ? window.width * window.height * e : 0;
    c->size = n * c->blocksize;
    // Both callers have already limited n to the int16 range, so the cast keeps the value.
    c->n_buckets = static_cast<std::int16_t>(n);
    c->qsize = n;
}

} // namespace

void fblk_init(fblk_t* c)
{
    if (c)
        std::memset(static_cast<void*>(c), 0, sizeof(*c));
}

err_code_t fblk_alloc(fblk_t* c, const wn_window_t* window, int n, int elem_size, int elem_res)
{
    if (!c || !window)
        return ERR_INVALID_PARAM;
    const wn_window_t requested = *window; // the window may live inside the container
    // The container is emptied before any check. A rejected or failed call therefore leaves it
    // with no buffers, although stored is still set on the next line.
    fblk_free(c);
    c->stored = widened(&requested);
    if (elem_size <= 0 || elem_res < 1 || n <= 0 || n > std::numeric_limits<std::int16_t>::max())
        return ERR_PARAM_OUT_OF_RANGE;
    const std::int64_t per_block = block_bytes(c->stored, elem_size);
    const std::int64_t total = per_block * n;
    // A total of zero means the stored window is empty.
    if (total == 0 || total > k_max_bytes)
        return ERR_PARAM_OUT_OF_RANGE;

    c->blocks = static_cast<void**>(gl_MallocHook(static_cast<std::size_t>(n) * sizeof(void*)));
    if (!c->blocks) {
        fblk_free(c);
        return ERR_NO_MEM;
    }
    // The entries are nulled first, so that fblk_free after a partial failure frees only the block
    // buffers actually obtained.
    for (int i = 0; i < n; ++i)
        c->blocks[i] = nullptr;
    c->alloc_blocks = n;
    c->table_size = n;
    c->alloc_blocksize = static_cast<std::int32_t>(per_block);

    if (c->separate) {
        for (int i = 0; i < n; ++i) {
            c->blocks[i] = gl_MallocHook(static_cast<std::size_t>(per_block));
            if (!c->blocks[i]) {
                fblk_free(c);
                return ERR_NO_MEM;
            }
        }
        // In separate mode matrix is the same pointer as blocks[0]. fblk_free releases it through
        // the table and not a second time.
        c->matrix = c->blocks[0];
    } else {
        c->matrix = gl_MallocHook(static_cast<std::size_t>(total));
        if (!c->matrix) {
            fblk_free(c);
            return ERR_NO_MEM;
        }
        point_table_into_buffer(c, n, per_block);
    }

    const wn_window_t& s = c->stored;
    // All four fields are scaled by the element size and cut to int16. For example, a stored width
    // of 12 with 4-byte elements gives 48.
    c->alloc_win = {static_cast<std::int16_t>(s.x * elem_size), static_cast<std::int16_t>(s.y * elem_size),
                    static_cast<std::int16_t>(s.width * elem_size),
                    static_cast<std::int16_t>(s.height * elem_size)};
    c->alloc_elem_size = elem_size;
    c->alloc_size = static_cast<std::int32_t>(total);
    record_shape(c, requested, s, n, elem_size, elem_res);
    return 0;
}

err_code_t fblk_realloc(fblk_t* c)
{
    if (!c)
        return ERR_INVALID_PARAM;
    // The window, block count, element size and resolution recorded in the header are passed back
    // into fblk_alloc, which copies the window before freeing.
    return fblk_alloc(c, &c->window, c->n_buckets, c->elem_size, c->elem_res);
}

err_code_t fblk_realloc_qsize(fblk_t* c)
{
    if (!c)
        return ERR_INVALID_PARAM;
    // A qsize of 0 passes this check, but fblk_alloc then frees the container and returns
    // ERR_PARAM_OUT_OF_RANGE.
    if (c->qsize < 0 || c->qsize > std::numeric_limits<std::int16_t>::max())
        return ERR_PARAM_OUT_OF_RANGE;
    c->n_buckets = static_cast<std::int16_t>(c->qsize);
    return fblk_realloc(c);
}

// Unlike fblk_alloc, this keeps the element size and resolution already in the header and accepts
// n of 0. It reuses the buffers when they are large enough.
err_code_t fblk_resize(fblk_t* c, const wn_window_t* window, int n, bool keep)
{
    if (!c || !window)
        return ERR_INVALID_PARAM;
    const wn_window_t requested = *window;
    const wn_window_t stored = widened(&requested);
    const int e = c->elem_size;
    const int r = c->elem_res;
    if (e < 1 || r < 1 || n < 0 || n > std::numeric_limits<std::int16_t>::max())
        return ERR_PARAM_OUT_OF_RANGE;

    const bool have_data = c->matrix && c->blocks;
    const std::int64_t per_block = block_bytes(stored, e);
    std::int64_t need, held;
    // Separate mode compares the bytes needed against one block buffer, while contiguous mode
    // compares them against the whole buffer.
    if (c->separate) {
        need = per_block;
        held = have_data ? c->alloc_blocksize : 0;
    } else {
        need = per_block * n;
        held = have_data ? c->alloc_size : 0;
    }
    // An empty window, or n of 0 in contiguous mode, frees everything and still reports success.
    if (need == 0) {
        fblk_free(c);
        return 0;
    }
    // A full reallocation happens on growth, on shrinking without keep, or when separate mode
    // needs more block buffers than it has. For example, a contiguous buffer of 4000 bytes with a
    // need of 3000 is kept when keep is set.
    if (need > held || (need < held && !keep) || (c->separate && c->alloc_blocks < n)) {
        fblk_free(c);
        return fblk_alloc(c, &requested, n, e, r);
    }

    // Only the pointer table may need to grow in contiguous mode. Its old entries are not copied
    // because point_table_into_buffer rewrites all n of them.
    if (!c->separate && c->table_size < n) {
        void** table = static_cast<void**>(gl_MallocHook(static_cast<std::size_t>(n) * sizeof(void*)));
        if (!table) {
            fblk_free(c);
            return ERR_NO_MEM;
        }
        // The old table is released only after the new one is obtained, so an allocation failure
        // above still frees the old table through fblk_free.
        gl_FreeHook(c->blocks);
        c->blocks = table;
        c->table_size = n;
    }
    record_shape(c, requested, stored, n, e, r);
    if (!c->separate)
        point_table_into_buffer(c, n, per_block); // packed on the new stored window
    return 0;
}

// Clears every allocated byte, including the padding that widening adds and any blocks beyond
// n_blocks.
void fblk_clear(fblk_t* c)
{
    if (!c)
        return;
    if (c->separate) {
        if (!c->blocks)
            return;
        for (int i = 0; i < c->alloc_blocks; ++i)
            if (c->blocks[i])
                std::memset(c->blocks[i], 0, static_cast<std::size_t>(c->alloc_blocksize));
    } else if (c->matrix && c->alloc_size > 0) {
        std::memset(c->matrix, 0, static_cast<std::size_t>(c->alloc_size));
    }
}

// The window, n_blocks, elem_size, elem_res, qsize, n_buckets and separate fields stay as they
// were, which is what fblk_realloc rebuilds from.
void fblk_free(fblk_t* c)
{
    if (!c)
        return;
    if (c->separate) {
        if (c->blocks)
            for (int i = 0; i < c->alloc_blocks; ++i)
                if (c->blocks[i])
                    gl_FreeHook(c->blocks[i]);
    } else if (c->matrix) {
        gl_FreeHook(c->matrix);
    }
    if (c->blocks)
        gl_FreeHook(c->blocks);
    c->matrix = nullptr;
    c->blocks = nullptr;
    c->alloc_size = 0;
    c->alloc_win.width = c->alloc_win.height = 0;
    c->alloc_blocks = 0;
    c->alloc_blocksize = 0;
    c->alloc_elem_size = 0;
    c->table_size = 0;
    c->size = 0;
    c->blocksize = 0;
    c->stored.width = c->stored.height = 0;
}

void fblk_row_pointers(const fblk_t* c, const wn_window_t* window, int b, void** table)
{
    const wn_window_t& w = window ? *window : c->window;
    // Rows are as long as the stored width, not the window width, because each block is laid out
    // on stored.
    const std::ptrdiff_t row_bytes = std::ptrdiff_t{c->elem_size} * c->stored.width;
    std::uint8_t* start = c->separate
                              ? static_cast<std::uint8_t*>(c->blocks[b])
                              : static_cast<std::uint8_t*>(c->matrix) + row_bytes * c->stored.height * b;
    // The window origin is measured from the stored origin. For example, stored at 0,0 with width
    // 12 and 2-byte elements, and a window at x 3, y 1, start 1*24 + 3*2 = 30 bytes in.
    start += (w.y - c->stored.y) * row_bytes + std::ptrdiff_t{w.x - c->stored.x} * c->elem_size;
    table[0] = start;
    for (int i = 1; i < w.height; ++i)
        table[i] = start + i * row_bytes;
}
