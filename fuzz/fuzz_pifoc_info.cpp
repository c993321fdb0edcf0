// Feeds arbitrary bytes to the PIFOC information-file reader through a
// temporary file and checks what it keeps: on success a model whose te is at
// least 1 and no later than t1 and whose leakage lies in its window; after a
// failure the record exactly as it was.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "fuzz/fuzz_input.h"
#include "instrument/ramp/pifoc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    gl_PrintHook = u_print_none;
    std::string path = fuzz_input_file(data, size, "pifoc");
    if (path.empty())
        return 0;
    pifoc_info_t info{};
    info.te = 7;
    info.t1 = 8;
    info.leakage = 9;
    sysinfo_t si{};
    si.pifocInfo = &info;
    err_code_t err = yq_read_pifoc_info(&si, path.c_str());
    pf_remove_file(path.c_str());
    if (err == 0) {
        const double microamps = info.leakage * YQ_PIFOC_UA_PER_COUNT;
        fuzz_check(info.te >= 1 && info.t1 >= info.te && microamps >= -14 && microamps <= 0);
    } else {
        fuzz_check(info.te == 7 && info.t1 == 8 && info.leakage == 9);
    }
    return 0;
}
