// Lines of a Sarno controller as it might send them: the first byte picks
// the reader's mode, the awaited code, the size of the line buffer and how
// many bytes count as waiting before each read, the rest is what came in on
// the line, a millisecond a byte, so that a read that meets no end ends at
// its reply time-out. What is waiting is dropped before each read. Every
// other read leaves what follows a stray line to the exchange, as the
// driver's exchanges do, and what comes within the settle time after it
// fails is then dropped, as the link drops late answers; the others drop it
// themselves. Event lines are decoded as the driver decodes them, into a
// record of six axes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "motion/drivers/sarno_link.h"
#include "motion/drivers/sarno_ops.h"
#include "motion/mc_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const char* const codes[] = {"RS", "RP", "RC", "FH"};
    const int mode = data[0] % 3;
    char code[3];
    std::memcpy(code, codes[(data[0] >> 2) % 4], 3);
    const std::size_t line_size = (data[0] & 0x80) != 0 ? 3 : 32;
    std::size_t at = 1;
    std::int64_t taken = 0;
    mc_sarno_byte_source_t source;
    source.next = [&](char* byte, std::int64_t) {
        if (at >= size)
            return false;
        *byte = static_cast<char>(data[at++]);
        ++taken;
        return true;
    };
    int discards = 0;
    source.discard = [&] {
        at = size;
        ++discards;
    };
    source.waited_ms = [&] { return taken; };
    const std::int64_t waiting = std::int64_t{(data[0] >> 4) & 3} * 8;
    source.waiting = [&] { return std::min<std::int64_t>(waiting, static_cast<std::int64_t>(size - at)); };
    source.reply_ms = 64;
    // A heap block of exactly the buffer's size, so an overrun is seen.
    std::vector<char> line(line_size);
    std::int32_t state = 0;
    int length = -2;
    // A drop begins no line past its bound and finishes the one under way
    // within its own, and never drops the input wholesale. Before a read,
    // that is what was waiting and one long line's time more.
    const auto drop = [&](int kind, std::int64_t bound) {
        taken = 0;
        const int before = discards;
        mc_sarno_drop_lines(source, kind, &state);
        fuzz_check(taken <= bound && discards == before && state >= 0 && state <= 2);
    };
    static mc_info_t record = [] {
        mc_info_t r{};
        r.t_axis = r.p_axis = r.r_axis = MC_AXIS_NOT_FOUND;
        for (mc_axis_t& a : r.axis) {
            a.steps = 400;
            a.pitch = 10.0f;
            a.microsteps = 1;
        }
        return r;
    }();
    for (int reads = 0; reads < 64 && at < size; ++reads) {
        drop(MC_SARNO_DROP_WAITING, waiting + 2 * mc_sarno_drop_line_ms);
        taken = 0;
        const int before = discards;
        source.exchange_settles = (reads & 1) != 0;
        err_code_t err = mc_sarno_read_lines(source, line.data(), line.size(), &length, mode, code, &state);
        // No line is begun past the time-out, and none goes on past twice it;
        // a stray line's own drop adds at most its bound. Only a line given
        // up out of step clears the input.
        const std::int64_t own_drop =
            source.exchange_settles ? 0 : mc_sarno_settle_ms + mc_sarno_drop_line_ms;
        fuzz_check(taken <= 2 * source.reply_ms + own_drop);
        fuzz_check(discards - before <= 1 && (discards == before || err != 0));
        if (err != 0 && source.exchange_settles)
            drop(MC_SARNO_DROP_LATE, mc_sarno_settle_ms + mc_sarno_drop_line_ms);
        fuzz_check(length >= -1 && static_cast<std::size_t>(length + 1) <= line.size());
        if (err == 0)
            fuzz_check(line[static_cast<std::size_t>(length)] == '\0' && state >= 0 && state <= 2);
        if (err == 0 && mode == MC_SARNO_READ_EVENT) {
            int event = -1;
            int argument = 0;
            err = mc_sarno_decode_event(&record, line.data(), (data[0] & 0x40) != 0, &event, &argument);
            fuzz_check(event >= 0 && event <= 5 && (err == 0 || event == 0));
        }
    }
    return 0;
}
