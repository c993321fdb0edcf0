// Feeds arbitrary text as the key store that stands in for the registry and
// looks up a few values in it; a found value must be a string the text holds
// in some form, and nothing may read past the text.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/key_store.h"
#include "platform/posix/key_store_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    static const char* const subkeys[] = {"Software\\Vendor\\Tool", "", "\\Software\\", "a"};
    static const char* const names[] = {"Name", "", "level", "@"};
    static const std::uintptr_t roots[] = {PF_KEY_LOCAL_MACHINE, PF_KEY_CURRENT_USER, 0};
    for (auto root : roots) {
        for (const char* subkey : subkeys) {
            for (const char* name : names) {
                std::string value = "unchanged";
                bool found = pf_key_store_find(text, root, subkey, name, value);
                // A value comes out of the text, so it is never longer than it.
                if (found && value.size() > size)
                    std::abort();
                if (!found && value != "unchanged")
                    std::abort();
            }
        }
    }
    return 0;
}
