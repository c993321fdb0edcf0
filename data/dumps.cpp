// Dumps of windows and containers.
#include "data/dumps.h"

#include <algorithm>
#include <cinttypes>
#include <cstdint>
#include <string>

#include "base/hooks.h"
#include "data/dump_text.h"
#include "data/frame_block.h"
#include "data/hex_text.h"

// Each field is right-aligned in four columns, so a window at x 5 prints "x      =    5". A null
// window prints only the NULL line.
void dump_window(std::FILE* stream, const wn_window_t* window)
{
    if (!window) {
        dump_null(stream);
        return;
    }
    u_fprintf_flush(stream, "x      = %4d\n", window->x);
    u_fprintf_flush(stream, "y      = %4d\n", window->y);
    u_fprintf_flush(stream, "width  = %4d\n", window->width);
    u_fprintf_flush(stream, "height = %4d\n", window->height);
}

namespace {

// The size, window and data address that every matrix header begins its dump with;
// false for a null header, which prints "NULL".
template <typename M> bool dump_matrix_head(std::FILE* stream, const M* m, const char* size_format)
{
    if (!m) {
        dump_null(stream);
        return false;
    }
    // The caller supplies the size format because the mask dump aligns its labels more narrowly
    // than the other matrix dumps.
    u_fprintf_flush(stream, size_format, m->size);
    dump_window(stream, &m->window);
    dump_address(stream, "matrix = ", m->matrix);
    return true;
}

// The int16 and int32 matrix headers differ only in the element type.
template <typename M> void dump_matrix(std::FILE* stream, const M* m)
{
    // A false return means the NULL line has already been printed, so nothing else follows it.
    if (!dump_matrix_head(stream, m, "size   = %d\n"))
        return;
    // A negative width or height in a broken header must not become a huge length.
    long long bytes = static_cast<long long>(m->window.width) * m->window.height * sizeof(*m->matrix);
    // With no data pointer, or with a byte count of zero or less, the crc line is left out and the
    // dump ends at the address. For an int16 window of 10 by 4 the CRC covers 80 bytes.
    if (m->matrix && bytes > 0)
        u_fprintf_flush(stream, "crc    = 0x%8.8X\n",
                        static_cast<unsigned>(u_crc32(m->matrix, static_cast<std::size_t>(bytes))));
}

} // namespace

void dump_mat_i2(std::FILE* stream, const mat_i2_t* m) { dump_matrix(stream, m); }

void dump_mat_inten(std::FILE* stream, const mat_inten_t* m) { dump_matrix(stream, m); }

void dump_mat_i4(std::FILE* stream, const mat_i4_t* m) { dump_matrix(stream, m); }

void dump_mask(std::FILE* stream, const mat_u1_t* m)
{
    if (!dump_matrix_head(stream, m, "size = %d\n"))
        return;
    // Because of the # flag, a zero value prints as "00" with no prefix, while 5 prints as "0x05".
    u_fprintf_flush(stream, "bits = %#2.2x\n", static_cast<unsigned>(m->bits));
}

namespace {

// The CRC of the first n_blocks * blocksize bytes of the block data. In
// separate mode those bytes run on from one block buffer into the next, where
// the contiguous buffer holds them in one piece; both give the same CRC.
void dump_fblk_crc(std::FILE* stream, const fblk_t* f)
{
    // The product is taken in 64 bits, so a large count of large blocks cannot wrap round in int.
    long long bytes = static_cast<long long>(f->n_blocks) * f->blocksize;
    if (!f->matrix || bytes <= 0)
        return;
    std::uint32_t crc = 0;
    // Each block buffer gives at most alloc_blocksize bytes. The walk stops at the first null
    // entry, after alloc_blocks entries, or when the bytes run out. For example, n_blocks 3,
    // blocksize 100 and alloc_blocksize 128 give parts of 128, 128 and 44.
    if (f->separate && f->blocks && f->alloc_blocksize > 0) {
        for (int i = 0; bytes > 0 && i < f->alloc_blocks && f->blocks[i]; ++i) {
            long long part = std::min<long long>(bytes, f->alloc_blocksize);
            // Passing the running value to u_crc32_update gives the same CRC as one call over all
            // the bytes joined together.
            crc = u_crc32_update(crc, f->blocks[i], static_cast<std::size_t>(part));
            bytes -= part;
        }
    } else {
        crc = u_crc32(f->matrix, static_cast<std::size_t>(bytes));
    }
    u_fprintf_flush(stream, "crc    = 0x%8.8X\n", static_cast<unsigned>(crc));
}

// Wraps the four window lines between "[ name" and "] name" lines, so the three windows of a
// container can be told apart.
void dump_bracketed_window(std::FILE* stream, const char* name, const wn_window_t* window)
{
    u_fprintf_flush(stream, "[ %s\n", name);
    dump_window(stream, window);
    u_fprintf_flush(stream, "] %s\n", name);
}

} // namespace

// Prints the allocation fields first, then the shape fields, then the matrix address, and ends
// with the CRC. The separate flag, table_size and the blocks table are not printed.
void dump_fblk(std::FILE* stream, const fblk_t* f)
{
    if (!f) {
        dump_null(stream);
        return;
    }
    u_fprintf_flush(stream, "alloc_size       = %d\n", f->alloc_size);
    dump_bracketed_window(stream, "alloc_win", &f->alloc_win);
    u_fprintf_flush(stream, "alloc_blocks     = %d\n", f->alloc_blocks);
    u_fprintf_flush(stream, "alloc_blocksize  = %d\n", f->alloc_blocksize);
    u_fprintf_flush(stream, "alloc_elem_size  = %d\n", f->alloc_elem_size);
    u_fprintf_flush(stream, "elem_size        = %d\n", f->elem_size);
    u_fprintf_flush(stream, "elem_res         = %d\n", f->elem_res);
    u_fprintf_flush(stream, "size             = %d\n", f->size);
    u_fprintf_flush(stream, "blocksize        = %d\n", f->blocksize);
    u_fprintf_flush(stream, "n_blocks         = %d\n", f->n_blocks);
    dump_bracketed_window(stream, "window", &f->window);
    dump_bracketed_window(stream, "stored", &f->stored);
    dump_address(stream, "matrix           = ", f->matrix);
    u_fprintf_flush(stream, "qsize            = %d\n", f->qsize);
    u_fprintf_flush(stream, "n_buckets        = %d\n", f->n_buckets);
    dump_fblk_crc(stream, f);
}

// Prints count bytes in the chosen style and returns count, or returns 0 after rejecting the
// arguments.
int dump_bytes(std::FILE* stream, const void* bytes, int count, int style)
{
    // A null pointer is accepted only with a count of 0, which prints nothing and returns 0.
    if (style < DUMP_DECIMAL || style > DUMP_BINARY || count < 0 || (!bytes && count > 0)) {
        gl_PrintHook("dump_bytes: bad style %d or count %d\n", style, count);
        return 0;
    }
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string line;
    char field[16];
    for (int i = 0; i < count; ++i) {
        // Every tenth byte starts a new line that opens with its index in five columns, so byte 10
        // begins the line "   10".
        if (i % 10 == 0) {
            std::snprintf(field, sizeof field, "%5d", i);
            line = field;
        }
        switch (style) {
        case DUMP_DECIMAL:
            std::snprintf(field, sizeof field, " %3d", p[i]);
            break;
        case DUMP_HEX:
            std::snprintf(field, sizeof field, " %2.2x", p[i]);
            break;
        case DUMP_OCTAL:
            std::snprintf(field, sizeof field, " %3.3o", p[i]);
            break;
        // The range check above leaves DUMP_BINARY as the only style that reaches this branch. It
        // writes the bits most significant first, so 0x05 becomes " 00000101". That is ten
        // characters including the terminator, which fits in the 16-byte field.
        default:
            field[0] = ' ';
            for (int bit = 0; bit < 8; ++bit)
                field[1 + bit] = (p[i] & (0x80 >> bit)) ? '1' : '0';
            field[9] = '\0';
            break;
        }
        line += field;
        // A line is printed after its tenth byte or after the last byte. A count of 23 therefore
        // prints three lines, and the last one holds three bytes.
        if (i % 10 == 9 || i == count - 1)
            u_fprintf_flush(stream, "%s\n", line.c_str());
    }
    return count;
}
