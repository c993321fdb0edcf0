// Feeds arbitrary bytes to the conversion of a file name to the host's form,
// as a name of exactly those bytes and as a C string in a block of its own
// size, and checks what comes back: no read beyond either, a narrow name
// kept as it is, and a wide one converted only when its 0 unit lies inside.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz_input.h"
#include "platform/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string before_zero = bytes.substr(0, bytes.find('\0'));

    const std::string host = pf_host_file_name(bytes);
    if (!pf_is_wide_name(bytes))
        fuzz_check(host == before_zero);
    fuzz_check(pf_host_file_name(pf_narrow_name(bytes)) == before_zero);

    // A C string ends at its first zero byte, which no wide name's 0 unit lies before.
    auto text = std::make_unique<char[]>(before_zero.size() + 1);
    std::memcpy(text.get(), before_zero.c_str(), before_zero.size() + 1);
    const std::string from_text = pf_host_file_name(text.get());
    fuzz_check(pf_is_wide_name(text.get()) ? from_text.empty() : from_text == before_zero);
    return 0;
}
