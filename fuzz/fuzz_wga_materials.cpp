// Feeds arbitrary bytes to the WGA materials reader through a temporary file
// and checks the table it hands back: material numbers in order, texts
// terminated within their fields, a zero-filled record at the end, and the
// caller's old table left alone on failure.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hooks.h"
#include "config/wga_materials.h"
#include "fuzz/fuzz_input.h"
#include "platform/files.h"

namespace {

bool all_zero(const wga_material_t& m)
{
    static const wga_material_t zero{};
    return std::memcmp(&m, &zero, sizeof m) == 0;
}

void check_table(const wga_material_t* table)
{
    fuzz_check(table != nullptr);
    int next_index = 0;
    for (const wga_material_t* m = table; !all_zero(*m); ++m) {
        fuzz_check(std::memchr(m->name, '\0', sizeof m->name) != nullptr);
        fuzz_check(std::memchr(m->comment, '\0', sizeof m->comment) != nullptr);
        if (m->index == -1) {
            fuzz_check(m->name[0] == '\0');
            continue;
        }
        fuzz_check(m->index == static_cast<std::int16_t>(next_index++));
        fuzz_check(std::strlen(m->comment) == 0 || m->comment[0] == '#');
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    gl_PrintHook = u_print_none;
    std::string path;
    std::FILE* f = pf_create_temp_file(pf_temp_dir(), "fuzz_wga_", path);
    if (f == nullptr)
        return 0;
    bool written = std::fwrite(data, 1, size, f) == size;
    written = std::fclose(f) == 0 && written;
    if (written) {
        wga_material_t* old = static_cast<wga_material_t*>(gl_CallocHook(1, sizeof(wga_material_t)));
        wga_material_t* table = old;
        err_code_t err = wga_read_materials(path.c_str(), &table);
        if (err == 0) {
            fuzz_check(table != old);
            check_table(table);
        } else {
            fuzz_check(err == ERR_WGA_CORRUPT_MATLS_FILE || err == ERR_NO_MEM || err == ERR_CANT_READ_FILE);
            fuzz_check(table == old);
        }
        gl_FreeHook(table);
    }
    pf_remove_file(path.c_str());
    return 0;
}
