/*
 * Creates and destroys typed vectors and 2-D arrays whose blocks all come from the allocation
 * hooks. A type code from 0 to 9 indexes a table that gives the element size and a writer of that
 * type's no-data value. take_data takes a one-element no-data copy and then the data block, and on
 * failure keeps neither. The create functions fill a zeroed header (the 2-D one also gets a table
 * of row pointers into its single data block) and return null on a bad argument or a failed
 * allocation, with nothing left allocated. The destroy functions release every block and accept
 * null.
 */
#include "data/typed_objects.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/hooks.h"

namespace {

struct type_info_t {
    std::size_t size;
    void (*write_nodata)(void*);
};

// The value is copied with memcpy, so p needs no alignment for T.
template <class T, T V> void write_value(void* p)
{
    T v = V;
    std::memcpy(p, &v, sizeof v);
}

void write_float_nodata(void* p)
{
    float v = FLT_MAX;
    std::memcpy(p, &v, sizeof v);
}

void write_double_nodata(void* p)
{
    double v = HUGE_VAL;
    std::memcpy(p, &v, sizeof v);
}

// The type code is the index. Codes 4 and 6 share both size and value, and so do codes 5 and 7.
const type_info_t k_types[] = {
    {1, write_value<std::int8_t, 127>},
    {1, write_value<std::uint8_t, 255>},
    {2, write_value<std::int16_t, 0x7FFF>},
    {2, write_value<std::uint16_t, 0xFFFF>},
    {4, write_value<std::int32_t, 0x7FFFFFFF>},
    {4, write_value<std::uint32_t, 0xFFFFFFFFu>},
    {4, write_value<std::int32_t, 0x7FFFFFFF>},
    {4, write_value<std::uint32_t, 0xFFFFFFFFu>},
    {4, write_float_nodata},
    {8, write_double_nodata},
};

const type_info_t* type_info(int type) { return type >= 0 && type <= 9 ? &k_types[type] : nullptr; }

// Takes the no-data copy and the data block of `count` elements; null when
// memory runs out (nothing is kept) or the byte count would not fit.
bool take_data(const type_info_t& info, std::uint64_t count, bool zeroed, void*& nodata, void*& data)
{
    nodata = data = nullptr;
    // This is checked before multiplying: for an 8-byte type, any count above SIZE_MAX / 8 would
    // wrap count * size to a small block.
    if (count > std::numeric_limits<std::size_t>::max() / info.size)
        return false;
    nodata = gl_MallocHook(info.size);
    if (!nodata)
        return false;
    info.write_nodata(nodata);
    data = zeroed ? gl_CallocHook(static_cast<std::size_t>(count), info.size)
                  : gl_MallocHook(static_cast<std::size_t>(count) * info.size);
    // The no-data copy is freed as well, so a failure leaves the caller nothing to release.
    if (!data) {
        gl_FreeHook(nodata);
        nodata = nullptr;
        return false;
    }
    return true;
}

void release(void* p)
{
    if (p)
        gl_FreeHook(p);
}

tv_vec_t* vec_create(std::uint64_t count, int type, bool zeroed)
{
    const type_info_t* info = type_info(type);
    if (count == 0 || !info)
        return nullptr;
    auto* v = static_cast<tv_vec_t*>(gl_MallocHook(sizeof(tv_vec_t)));
    if (!v)
        return nullptr;
    // Zeroing first leaves every header field that is not set below at 0, and leaves both block
    // pointers null until take_data fills them.
    std::memset(static_cast<void*>(v), 0, sizeof *v);
    if (!take_data(*info, count, zeroed, v->nodata, v->data)) {
        gl_FreeHook(v);
        return nullptr;
    }
    v->type = type;
    v->count = count;
    v->alloc_count = count;
    v->elem_size = info->size;
    return v;
}

tv_arr2_t* arr2_create(int width, int height, int type, bool zeroed)
{
    const type_info_t* info = type_info(type);
    constexpr int side_max = std::numeric_limits<std::int16_t>::max();
    // The window holds the sides as 16-bit values; anything else describes no array.
    if (!info || width <= 0 || height <= 0 || width > side_max || height > side_max)
        return nullptr;
    // This is at most 32767 * 32767, about 1.07e9 elements, computed in 64 bits.
    const std::uint64_t count = std::uint64_t(width) * std::uint64_t(height);
    auto* a = static_cast<tv_arr2_t*>(gl_MallocHook(sizeof(tv_arr2_t)));
    if (!a)
        return nullptr;
    std::memset(static_cast<void*>(a), 0, sizeof *a);
    a->rows = static_cast<void**>(gl_MallocHook(static_cast<std::size_t>(height) * sizeof(void*)));
    // release accepts a null rows table, and take_data frees its own blocks when it fails, so this
    // path leaves nothing allocated.
    if (!a->rows || !take_data(*info, count, zeroed, a->nodata, a->data)) {
        release(a->rows);
        gl_FreeHook(a);
        return nullptr;
    }
    auto* base = static_cast<std::uint8_t*>(a->data);
    // Row i starts i * width * size bytes into the one block: with width 100 and a 4-byte type,
    // row 2 starts at byte 800.
    for (int i = 0; i < height; ++i)
        a->rows[i] = base + std::size_t(i) * std::size_t(width) * info->size;
    a->type = type;
    a->window = {0, 0, static_cast<std::int16_t>(width), static_cast<std::int16_t>(height)};
    a->count = count;
    a->alloc_count = count;
    a->elem_size = info->size;
    return a;
}

} // namespace

tv_vec_t* tv_vec_create(std::uint64_t count, int type) { return vec_create(count, type, false); }
tv_vec_t* tv_vec_create_zeroed(std::uint64_t count, int type) { return vec_create(count, type, true); }

void tv_vec_destroy(tv_vec_t* v)
{
    if (!v)
        return;
    release(v->nodata);
    release(v->data);
    gl_FreeHook(v);
}

tv_arr2_t* tv_arr2_create(int width, int height, int type) { return arr2_create(width, height, type, false); }
tv_arr2_t* tv_arr2_create_zeroed(int width, int height, int type)
{
    return arr2_create(width, height, type, true);
}

void tv_arr2_destroy(tv_arr2_t* a)
{
    if (!a)
        return;
    release(a->nodata);
    release(a->data);
    release(a->rows);
    gl_FreeHook(a);
}
