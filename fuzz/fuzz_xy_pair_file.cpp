// Feeds arbitrary bytes to the coordinate-pair reader through a temporary
// file and checks what it hands back: on success a table of at least one
// pair within its storage, on failure an empty table and one of the
// reader's own codes. The table is read twice into one record, so that a
// second read over a filled table is covered too.
#include <cstdint>
#include <cstdio>

#include "base/hooks.h"
#include "fuzz/fuzz_input.h"
#include "motion/mc_xy_pair_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    gl_PrintHook = u_print_none;
    std::string path = fuzz_input_file(data, size, "fuzz_xy_");
    if (path.empty())
        return 0;
    arr_fpair_t table;
    arr_fpair_init(&table);
    for (int pass = 0; pass < 2; ++pass) {
        err_code_t err = mc_read_xy_pair_file(path.c_str(), &table);
        if (err == 0) {
            fuzz_check(table.count > 0 && table.count <= table.size && table.data != nullptr);
            volatile float sum = 0;
            for (int i = 0; i < table.count; ++i)
                sum = sum + table.data[i].a + table.data[i].b;
        } else {
            fuzz_check(err == ERR_CANT_READ_FILE);
            fuzz_check(table.count == 0);
        }
    }
    arr_fpair_free(&table);
    pf_remove_file(path.c_str());
    return 0;
}
