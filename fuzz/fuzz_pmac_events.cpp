// What the PMAC driver makes of a board's event characters and of the
// positions it reports. The first byte is the firmware major; the next
// eight, when there are, a position as the board's double.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_input.h"
#include "motion/drivers/pmac_driver.h"
#include "motion/mc_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::uint16_t fw_major = data[0];
    const char* chars = reinterpret_cast<const char*>(data + 1);
    std::int32_t state = MC_STATE_OK;
    int event = mc_pmac_decode_event_chars(chars, size - 1, fw_major, &state);
    fuzz_check(event >= 0 && event <= 5);
    fuzz_check(state == MC_STATE_OK || state == MC_STATE_RESET || state == MC_STATE_ESTOP);
    fuzz_check((event == 3 || event == 5) ? state != MC_STATE_OK : true);

    if (size >= 9) {
        double position = 0;
        std::memcpy(&position, data + 1, sizeof position);
        std::int32_t counts = mc_pmac_counts_of(position);
        if (counts != MC_COUNTS_UNKNOWN)
            fuzz_check(std::fabs(position - counts) < 1.0);
    }
    return 0;
}
