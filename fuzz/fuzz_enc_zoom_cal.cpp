// Feeds arbitrary bytes to the encoded-zoom calibration file reader through
// a temporary file and checks what it hands back: between 2 and 100 pairs,
// positions and magnifications inside their ranges and strictly rising, and
// a message for every refusal.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/hooks.h"
#include "data/matrix.h"
#include "fuzz/fuzz_input.h"
#include "instrument/can/klv_enc_zoom.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    gl_PrintHook = u_print_none;
    std::string path = fuzz_input_file(data, size, "fuzz_zoomcal_");
    if (path.empty())
        return 0;
    arr_fpair_t table;
    arr_fpair_init(&table);
    std::string msg;
    err_code_t e = klv_enc_zoom_read_cal_file(path.c_str(), &table, &msg);
    if (e == 0) {
        fuzz_check(msg.empty() && table.count >= 2 && table.count <= 100);
        for (int i = 0; i < table.count; ++i) {
            const arr_fpair_elem_t& p = table.data[i];
            fuzz_check(p.a >= 0 && p.b >= 0.5f && p.b <= 6.0f);
            if (i > 0)
                fuzz_check(table.data[i - 1].a <= p.a && table.data[i - 1].b <= p.b);
        }
    } else {
        fuzz_check(e == ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE && !msg.empty() && table.count == 0);
    }
    arr_fpair_free(&table);
    pf_remove_file(path.c_str());
    return 0;
}
