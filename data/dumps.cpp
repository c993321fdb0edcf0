// Dumps of windows and containers.
#include "data/dumps.h"

#include <cinttypes>
#include <cstdint>
#include <string>

#include "base/hooks.h"
#include "data/dump_text.h"
#include "data/hex_text.h"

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
    u_fprintf_flush(stream, size_format, m->size);
    dump_window(stream, &m->window);
    dump_address(stream, "matrix = ", m->matrix);
    return true;
}

// The int16 and int32 matrix headers differ only in the element type.
template <typename M> void dump_matrix(std::FILE* stream, const M* m)
{
    if (!dump_matrix_head(stream, m, "size   = %d\n"))
        return;
    // A negative width or height in a broken header must not become a huge length.
    long long bytes = static_cast<long long>(m->window.width) * m->window.height * sizeof(*m->matrix);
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
    u_fprintf_flush(stream, "bits = %#2.2x\n", static_cast<unsigned>(m->bits));
}

int dump_bytes(std::FILE* stream, const void* bytes, int count, int style)
{
    if (style < DUMP_DECIMAL || style > DUMP_BINARY || count < 0 || (!bytes && count > 0)) {
        gl_PrintHook("dump_bytes: bad style %d or count %d\n", style, count);
        return 0;
    }
    const auto* p = static_cast<const unsigned char*>(bytes);
    std::string line;
    char field[16];
    for (int i = 0; i < count; ++i) {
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
        default:
            field[0] = ' ';
            for (int bit = 0; bit < 8; ++bit)
                field[1 + bit] = (p[i] & (0x80 >> bit)) ? '1' : '0';
            field[9] = '\0';
            break;
        }
        line += field;
        if (i % 10 == 9 || i == count - 1)
            u_fprintf_flush(stream, "%s\n", line.c_str());
    }
    return count;
}
