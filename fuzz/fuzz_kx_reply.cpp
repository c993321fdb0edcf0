// Reply bytes of a serial instrument board as the link's reader takes them:
// the first byte picks the board kind and what the reader expects, the rest
// is what came on the line. An accepted report goes on to the report readers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "config/sysinfo.h"
#include "instrument/board/kx_link.h"
#include "instrument/board/kx_procs.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    static const int boards[] = {INSTR_BD_YQKL, INSTR_BD_KLV, INSTR_BD_KEZ, INSTR_BD_WGA};
    const int board = boards[data[0] & 3];
    const int expect = KX_RESP_ACK + (data[0] >> 2) % 3;
    std::size_t at = 1;
    kx_byte_source_t source{[&](std::uint8_t* len) {
                                if (at >= size)
                                    return false;
                                *len = data[at++];
                                return true;
                            },
                            [&](std::uint8_t* out, int n) {
                                if (n < 0 || at + static_cast<std::size_t>(n) > size)
                                    return false;
                                std::memcpy(out, data + at, static_cast<std::size_t>(n));
                                at += static_cast<std::size_t>(n);
                                return true;
                            }};
    std::uint8_t buffer[KX_BUF_SIZE];
    int length = 0;
    if (kx_read_frame(board, expect, source, buffer, &length) == 0 && length >= 3 &&
        expect == KX_RESP_REPORT) {
        int kind = -1, value = -1;
        kx_report_meaning(buffer[0], buffer[1], &kind, &value);
        kx_report2_meaning(buffer[0], buffer[1], &kind, &value);
        kx1_pos_report_meaning(buffer[0], buffer[1], &kind, &value);
    }
    return 0;
}
