// PDOs and emergency messages as the CAN nodes might send them: the first
// byte picks the system type, the second the turret kind and the zoom kind;
// then records of one kind byte, a 16-bit COB-ID or node id and eight data
// bytes, fed through the callbacks and drained.
#include <cstddef>
#include <cstdint>

#include "config/sysinfo.h"
#include "instrument/can/can_events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    static const std::int32_t types[] = {SYS_TYPE_TH41,   SYS_TYPE_KLVCAN, SYS_TYPE_TAVIKPH,
                                         SYS_TYPE_LWPCAN, SYS_TYPE_TH42S,  SYS_TYPE_KEZ_CAN};
    sysinfo_t si{};
    si.instrBdType = INSTR_BD_CAN;
    si.systemType = types[data[0] % (sizeof types / sizeof types[0])];
    si.turret[0] = data[1] & 3;
    si.zoom = (data[1] >> 2) & 3;
    can_reset_zoom_decoder();

    constexpr std::size_t record = 11;
    for (std::size_t at = 2; at + record <= size; at += record) {
        const std::uint8_t* r = data + at;
        const int id = r[1] | r[2] << 8;
        if ((r[0] & 1) == 0)
            can_pdo_passthrough_callback(id, r[0], r + 3);
        else
            can_emcy_passthrough_callback(id & 0x7F, id, r[3] | r[4] << 8, r[5], r + 6, r[0]);
        if ((r[0] & 2) != 0)
            can_process_events(&si);
    }
    can_process_events(&si);
    can_event_t event;
    while (can_take_event(&event)) {
    }
    can_msg_t msg;
    while (can_take_msg(&msg)) {
    }
    return 0;
}
