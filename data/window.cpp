#include "data/window.h"

#include <algorithm>

#include "base/hooks.h"

namespace {

struct edges_t {
    int left, right, top, bottom;
};

edges_t edges_of(const wn_window_t* w) { return {w->x, w->x + w->width - 1, w->y, w->y + w->height - 1}; }

bool disjoint(const edges_t& a, const edges_t& b)
{
    return a.right < b.left || b.right < a.left || a.bottom < b.top || b.bottom < a.top;
}

// Rounds start down and start + length up to multiples of 4 (two's complement,
// so negative starts round toward minus infinity).
void align4(std::int16_t& start, std::int16_t& length)
{
    int new_start = start & ~3;
    int new_end = (start + length + 3) & ~3;
    start = static_cast<std::int16_t>(new_start);
    length = static_cast<std::int16_t>(new_end - new_start);
}

std::int16_t i16(int v) { return static_cast<std::int16_t>(v); }

// The one scale factor used when only the sides along one axis are multiples,
// from source side s to destination side d; the other axis (source o,
// destination od) is centred with the margin returned through `margin`.
int one_factor(int s, int d, int o, int od, int& margin)
{
    if (s > d) {
        int k = s / d;
        margin = (od - o / k) / 2;
        return -k;
    }
    int k = d / s;
    margin = (od - o * k) / 2;
    return k;
}

} // namespace

wn_relation_t wn_compare(const wn_window_t* a, const wn_window_t* b)
{
    edges_t ea = edges_of(a);
    edges_t eb = edges_of(b);
    if (disjoint(ea, eb))
        return WN_DISJOINT;
    if (ea.left == eb.left && ea.right == eb.right && ea.top == eb.top && ea.bottom == eb.bottom)
        return WN_EQUAL;
    if (ea.left >= eb.left && ea.right <= eb.right && ea.top >= eb.top && ea.bottom <= eb.bottom)
        return WN_INSIDE;
    if (eb.left < ea.left || ea.right < eb.right || eb.top < ea.top || ea.bottom < eb.bottom)
        return WN_OVERLAP;
    return WN_CONTAINS;
}

err_code_t wn_intersect(const wn_window_t* a, const wn_window_t* b, wn_window_t* out)
{
    edges_t ea = edges_of(a);
    edges_t eb = edges_of(b);
    if (disjoint(ea, eb))
        return ERR_WINDOWS_DISJOINT;
    int x = std::max(ea.left, eb.left);
    int y = std::max(ea.top, eb.top);
    out->x = i16(x);
    out->y = i16(y);
    out->width = i16(std::min(ea.right, eb.right) - x + 1);
    out->height = i16(std::min(ea.bottom, eb.bottom) - y + 1);
    return 0;
}

void wn_align_x4(wn_window_t* window) { align4(window->x, window->width); }

void wn_align_y4(wn_window_t* window) { align4(window->y, window->height); }

err_code_t wn_map_window(const wn_window_t* source_geometry, const wn_window_t* window,
                         const wn_window_t* destination_geometry, wn_window_t* out, int* x_scale,
                         int* y_scale)
{
    if (x_scale)
        *x_scale = 0;
    if (y_scale)
        *y_scale = 0;
    if (!source_geometry || !destination_geometry)
        return ERR_INVALID_PARAM;
    const int ws = source_geometry->width, hs = source_geometry->height;
    const int wd = destination_geometry->width, hd = destination_geometry->height;
    // An empty or negative geometry has no scale to it (and would divide by zero).
    if (ws <= 0 || hs <= 0 || wd <= 0 || hd <= 0)
        return ERR_INVALID_PARAM;
    const int rem_w = ws < wd ? wd % ws : ws % wd;
    const int rem_h = hs < hd ? hd % hs : hs % hd;

    // Scale factors as reported (negative k: divide by k) and the margins added after scaling.
    int sx = 0, sy = 0, margin_x = 0, margin_y = 0;
    if (rem_w != 0 && rem_h != 0) {
        gl_PrintHook("wn_map_window: cannot map windows\n");
        return ERR_IMPROPER_WINDOW;
    }
    if (rem_w == 0 && rem_h == 0) {
        if (wd < ws) {
            if (!(hd < hs))
                return ERR_IMPROPER_WINDOW;
            sx = -(ws / wd);
            sy = -(hs / hd);
        } else {
            if (hd < hs)
                return ERR_IMPROPER_WINDOW;
            sx = wd / ws;
            sy = hd / hs;
        }
    } else if (rem_w == 0) {
        // Only the widths are multiples: one factor, centred vertically.
        sx = sy = one_factor(ws, wd, hs, hd, margin_y);
    } else {
        sx = sy = one_factor(hs, hd, ws, wd, margin_x);
    }

    if (x_scale)
        *x_scale = sx;
    if (y_scale)
        *y_scale = sy;
    if (window && out) {
        auto scale = [](int v, int k) { return k < 0 ? v / -k : v * k; };
        wn_window_t mapped;
        mapped.x = i16(scale(window->x, sx) + margin_x);
        mapped.y = i16(scale(window->y, sy) + margin_y);
        mapped.width = i16(scale(window->width, sx));
        mapped.height = i16(scale(window->height, sy));
        *out = mapped;
    }
    return 0;
}

err_code_t wn_split_window(const std::int16_t camera_size[2], int split_column, int gap, wn_window_t* left,
                           wn_window_t* right)
{
    if (!camera_size)
        return ERR_INVALID_PARAM;
    const int w = camera_size[0], h = camera_size[1];
    int split = split_column;
    if (split <= 0) {
        split = w / 2;
    } else if (split < w / 4 || split > 3 * w / 4) {
        gl_PrintHook("Unreasonable split X coordinate = %d\n", split_column);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    const int e = gap < 0 ? 0 : (gap + 1) / 2;
    if (left)
        *left = {0, 0, i16(split - e), i16(h)};
    if (right)
        *right = {i16(split + e), 0, i16(w - split - e), i16(h)};
    return 0;
}
