// Feeds arbitrary bytes to the system calibration file reader: as a whole
// file, and, up to the first NUL, as one statement applied to a reset
// record. A file that reads and writes must read back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/hooks.h"
#include "config/cal_file.h"
#include "fuzz/fuzz_input.h"
#include "platform/files.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    gl_PrintHook = u_print_none;
    std::string path;
    std::FILE* f = pf_create_temp_file(pf_temp_dir(), "fuzz_cal_", path);
    if (f == nullptr)
        return 0;
    bool written = std::fwrite(data, 1, size, f) == size;
    written = std::fclose(f) == 0 && written;
    if (written && sb_readCal(0, path.c_str()) == 0) {
        std::string copy = path + ".out";
        if (sb_writeCal(0, copy.c_str()) == 0)
            fuzz_check(sb_readCal(1, copy.c_str()) == 0);
        pf_remove_file(copy.c_str());
    }
    pf_remove_file(path.c_str());

    std::string statement = "+" + std::string(reinterpret_cast<const char*>(data), size);
    statement.resize(std::char_traits<char>::length(statement.c_str()));
    sb_readCal(2, "+DEFAULTS");
    sb_readCal(2, statement.c_str());
    return 0;
}
