// Feeds arbitrary text as the key store that stands in for the registry and
// looks up a few values in it; a found value must be a string the text holds
// in some form, and nothing may read past the text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "platform/files.h"
#include "platform/key_store.h"
#include "platform/process.h"

namespace {

// The store file of this process, named to the store once.
const std::string& store_file()
{
    static const std::string path = [] {
        std::string name;
        std::FILE* file = pf_create_temp_file(pf_temp_dir(), "fuzz_key_store", name);
        if (file == nullptr || !pf_set_env("PM_KEY_STORE", name.c_str()))
            std::abort();
        std::fclose(file);
        return name;
    }();
    // Registered after the name is made, so it runs before the name goes.
    static const bool removed_at_exit = std::atexit([] { pf_remove_file(path.c_str()); }) == 0;
    (void)removed_at_exit;
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::FILE* file = pf_fopen(store_file().c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
    static const char* const subkeys[] = {"Software\\Vendor\\Tool", "", "\\Software\\", "a"};
    static const char* const names[] = {"Name", "", "level", "@"};
    static const std::uintptr_t roots[] = {PF_KEY_LOCAL_MACHINE, PF_KEY_CURRENT_USER, 0};
    // Each look-up reads the file again, so the roots take turns rather than
    // multiplying the look-ups.
    std::size_t turn = 0;
    for (const char* subkey : subkeys) {
        for (const char* name : names) {
            std::string value = "unchanged";
            bool found = pf_key_store_read_string(roots[turn++ % std::size(roots)], subkey, name, value);
            // A value comes out of the text, so it is never longer than it.
            if (found && value.size() > size)
                std::abort();
            if (!found && value != "unchanged")
                std::abort();
        }
    }
    return 0;
}
