// Feeds arbitrary bytes to the INI reader that finds the frame-grabber
// module's name, and checks that the value always fits its buffer and is
// the default when the key is not there.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "acquisition/acq_mgr.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string path = fuzz_input_file(data, size, "fuzz_ini_");
    if (path.empty())
        return 0;
    char value[16];
    std::memset(value, 'x', sizeof value);
    acq_ini_string(path.c_str(), "ACQDEVICE1", "MODULE", "default.dll", value, sizeof value);
    if (std::memchr(value, '\0', sizeof value) == nullptr)
        std::abort();
    std::string text(reinterpret_cast<const char*>(data), size);
    if (text.find('=') == std::string::npos && std::strcmp(value, "default.dll") != 0)
        std::abort();
    pf_remove_file(path.c_str());
    return 0;
}
