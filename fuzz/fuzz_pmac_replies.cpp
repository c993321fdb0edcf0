// What the PMAC driver reads from outside: the device text of the system
// calibration file, turned into a board number, and the characters that a
// board sends (unsolicited, or in a command's reply), turned into the
// controller state. The first byte is the length of the device text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "motion/drivers/pmac_comm.h"
#include "motion/mc_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::size_t text_size = data[0] < size - 1 ? data[0] : size - 1;
    std::string device(reinterpret_cast<const char*>(data + 1), text_size);
    std::int32_t board = -1;
    if (mc_pmac_parse_device(device.c_str(), &board))
        fuzz_check(board >= 0);

    const char* chars = reinterpret_cast<const char*>(data + 1 + text_size);
    std::size_t count = size - 1 - text_size;
    std::int32_t state = MC_STATE_OK;
    mc_pmac_note_chars(chars, count, &state);
    std::int32_t expected = MC_STATE_OK;
    for (std::size_t i = 0; i < count; ++i) {
        if (chars[i] == 3)
            expected = MC_STATE_RESET;
        else if (chars[i] == 5)
            expected = MC_STATE_ESTOP;
    }
    fuzz_check(state == expected);
    return 0;
}
