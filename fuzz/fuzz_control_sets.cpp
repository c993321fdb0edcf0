// Feeds arbitrary controls-file text, split into rows by the string-grid
// splitter, to the control-set parser and checks what it accepts.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "base/string_grid.h"
#include "fuzz/fuzz_input.h"
#include "tool/control_set.h"

namespace {

bool within_float_range(double v) { return std::fabs(v) <= 3.4028234663852886e38; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // Cells are zero-terminated texts, as the reader makes them.
        lines.push_back(line.substr(0, line.find('\0')));
        start = end + 1;
    }

    sg_grid_t grid{};
    grid.rows = static_cast<sg_row_t*>(gl_CallocHook(lines.size(), sizeof(sg_row_t)));
    if (!grid.rows)
        return 0;
    for (const auto& line : lines) {
        if (sg_split_line(line.c_str(), ",", &grid.rows[grid.n_rows]) != 0)
            break;
        ++grid.n_rows;
    }

    static control_set_t sets[MAX_CONTROL_SETS];
    int count = -1;
    int rc = parse_control_sets(&grid, sets, &count);
    fuzz_check(rc == 0 || rc == -1);
    fuzz_check(count >= 0 && count <= MAX_CONTROL_SETS);
    if (rc == 0) {
        for (int i = 0; i < count; ++i) {
            const double* values[] = {&sets[i].zoom_mag,   &sets[i].zoom_tol, &sets[i].cam_width,
                                      &sets[i].cam_height, &sets[i].center_x, &sets[i].center_y,
                                      &sets[i].radius};
            for (const double* v : values)
                fuzz_check(within_float_range(*v));
            for (double c : sets[i].control)
                fuzz_check(within_float_range(c));
            // Values that pass the check convert without overflow (the
            // sanitizers watch these casts).
            double misfit = 0;
            if (!control_set_misfit(&sets[i], &misfit)) {
                volatile int cx = static_cast<int>(sets[i].center_x);
                volatile int cy = static_cast<int>(sets[i].cam_height - sets[i].center_y - 1.0);
                volatile int r2 = static_cast<int>(sets[i].radius * sets[i].radius + 0.5);
                fuzz_check(cx >= -32768 && cx <= 32767 && cy >= -32768 && cy <= 32767 && r2 >= 0);
            }
        }
        if (count > 0) {
            // Camera sizes are truncated only once the check let them through.
            int chosen = select_control_set(sets, count, sets[0].zoom_mag, 640, 480);
            fuzz_check(chosen >= -1 && chosen < count);
        }
    }
    sg_free(&grid);
    return 0;
}
