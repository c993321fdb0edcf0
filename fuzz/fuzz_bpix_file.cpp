// Feeds arbitrary bytes to the bad-pixel file reader through a temporary
// file and checks what it hands back: every pixel inside its section's size,
// headers within their ranges, nothing kept after a failure, and every
// block it took given back once the table is freed.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "config/bpix_file.h"
#include "fuzz/fuzz_input.h"

namespace {

void check_entry(const bpix_cam_t& e)
{
    fuzz_check(e.grabMode >= 0 && e.grabMode <= 10 && e.grabUnder >= 0 && e.grabUnder <= 10);
    fuzz_check(e.window.x == 0 && e.window.y == 0 && e.window.width >= 0 && e.window.height >= 0);
    fuzz_check(e.frameRate >= 0 && e.frameRate <= 500);
    fuzz_check(e.pixels.count >= 0 && e.pixels.count <= BPIX_MAX_PIXELS);
    for (int i = 0; i < e.pixels.count; ++i) {
        const bpix_coord_t& p = e.pixels.data[i];
        fuzz_check(p.x >= 0 && p.x < e.window.width && p.y >= 0 && p.y < e.window.height && p.value == 0.0f);
        if (i > 0)
            fuzz_check(bpix_compare(&e.pixels.data[i - 1], &p) < 0);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    gl_PrintHook = u_print_none;
    std::string path = fuzz_input_file(data, size, "fuzz_bpix_");
    if (path.empty())
        return 0;
    std::vector<bpix_cam_t> table(BPIX_MAX_ENTRIES);
    int count = -1;
    std::string text;
    err_code_t e = bpix_read_file(path.c_str(), table.data(), &count, &text);
    if (e == 0) {
        fuzz_check(count >= 0 && count <= BPIX_MAX_ENTRIES);
        fuzz_check(bpix_sort_unique(table.data(), count) == 0);
        for (int i = 0; i < count; ++i)
            check_entry(table[i]);
    } else {
        fuzz_check(e == ERR_CB_FILE_INVALID && count == 0 && !text.empty());
    }
    for (int i = 0; i < BPIX_MAX_ENTRIES; ++i) {
        if (e != 0 || i >= count)
            fuzz_check(table[i].pixels.data == nullptr);
        arr_point_free(&table[i].pixels);
    }
    pf_remove_file(path.c_str());
    return 0;
}
