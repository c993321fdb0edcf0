/*
 * Typed operations on a KX instrument board, each built on the send-and-acknowledge exchange of
 * ur_writeKX. A public operation first gates the record's board against a mask of command sets,
 * then packs its arguments most significant byte first and hands them to kx_exchange. kx_exchange
 * takes the command's code and both frame lengths from the set's tables, builds the frame and
 * copies the reply's data bytes out without the echoed code and checksum. The kx_send_ and
 * kx_query functions skip the gate and the tables and take the code and LEN from the caller. Every
 * operation reads the shared sysinfo record, and the exchanges go through its instrLink, which
 * must already be open as ur_initKX leaves it.
 */
#include "instrument/board/kx_ops.h"

#include <cstring>

#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board/kx_link.h"

namespace {

// One bit per command-set index, as kx_set_of_board returns it; gate tests a board's set against
// such a mask, so K1 | K2 admits exactly the boards of those two sets.
constexpr unsigned K1 = 1u << KX_SET_KX1, K2 = 1u << KX_SET_KX2, KZ = 1u << KX_SET_KEZ, WG = 1u << KX_SET_WGA;
constexpr unsigned ALL = K1 | K2 | KZ | WG;

// What a board check decides: go on, or the operation's result.
constexpr err_code_t go = -1;
// How gate treats a record whose board is outside the mask: wrong_board gives
// ERR_WRONG_INSTR_BOARD, and nothing gives 0 with no frame sent. With nothing, kx_wand on a KX1
// board therefore reports success. A null record gives ERR_WRONG_INSTR_BOARD and ERR_INVALID_PARAM
// respectively.
enum others_t { wrong_board, nothing };

// Returns go (-1) only for a record whose board's set is in sets. Any other result is the
// operation's final value, and callers return it unchanged.
err_code_t gate(const sysinfo_t* si, unsigned sets, others_t others)
{
    if (si == nullptr)
        return others == nothing ? ERR_INVALID_PARAM : ERR_WRONG_INSTR_BOARD;
    int set = kx_set_of_board(si->instrBdType);
    // kx_set_of_board is negative for a board without a command set; the set >= 0 test keeps the
    // shift count from going negative.
    if (set >= 0 && ((sets >> set) & 1u) != 0)
        return go;
    return others == nothing ? 0 : ERR_WRONG_INSTR_BOARD;
}

// Dereferences si, so it is called only after a gate has let a non-null record through.
bool custom_camera(const sysinfo_t* si) { return si->cameraType == CAMERA_CUSTOM; }

// One frame [len][code][args] to the link; the reply, when one is expected,
// lands in buffer as the link leaves it.
err_code_t send_frame(sysinfo_t* si, std::uint8_t code, std::uint8_t len, const std::uint8_t* args, int nargs,
                      bool reply, std::uint8_t* buffer)
{
    // A request LEN counts the code, the arguments and the checksum, so the argument count must be
    // exactly len - 2; a word argument, for example, needs len 4.
    if (si == nullptr || len < 2 || nargs != len - 2)
        return ERR_INVALID_PARAM;
    buffer[0] = len;
    buffer[1] = code;
    if (nargs > 0)
        std::memcpy(buffer + 2, args, static_cast<std::size_t>(nargs));
    // ur_writeKX is told that no checksum is present, so it writes one at buffer[len] and rejects
    // a len of KX_BUF_SIZE or more. For that reason the buffer must hold KX_BUF_SIZE bytes. After
    // a reply, the echoed code sits at buffer[0] with the data behind it.
    return ur_writeKX(&si->instrLink, len, buffer, reply ? 1 : 0, 0);
}

struct be {
    std::uint8_t b[4];
};
// Stores a 16-bit value big-endian in b[0] and b[1], so 0x1234 gives 0x12, 0x34. b[2] and b[3] are
// always zero, and no caller sends them.
be word(unsigned v) { return {{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v), 0, 0}}; }
// The inverse of word over two bytes: 0x0F, 0xA0 gives 4000.
std::uint16_t word_at(const std::uint8_t* d) { return static_cast<std::uint16_t>(d[0] << 8 | d[1]); }
std::uint32_t long_at(const std::uint8_t* d)
{
    // Reads four bytes, most significant first, as kx_ee_serial_read and kx_tolvar_pos expect
    // them.
    return std::uint32_t{d[0]} << 24 | std::uint32_t{d[1]} << 16 | std::uint32_t{d[2]} << 8 | d[3];
}

err_code_t send_args(sysinfo_t* si, int cmd, std::initializer_list<std::uint8_t> args)
{
    // The request length comes from the command's table. If the table gives the command a reply,
    // that reply is still awaited and checked; only its data are dropped.
    return kx_exchange_board(si, cmd, args.begin(), static_cast<int>(args.size()), nullptr);
}

template <class T> err_code_t read_byte(sysinfo_t* si, int cmd, T* out)
{
    std::uint8_t data[KX_BUF_SIZE];
    err_code_t err = kx_exchange_board(si, cmd, nullptr, 0, data);
    // data[0] is the first data byte, because kx_exchange has already stripped the echoed code.
    // With a null out the exchange still takes place.
    if (err == 0 && out != nullptr)
        *out = data[0];
    return err;
}

err_code_t query_op(sysinfo_t* si, unsigned sets, others_t others, int cmd, std::uint8_t* out)
{
    if (err_code_t g = gate(si, sets, others); g != go)
        return g;
    return read_byte(si, cmd, out);
}

err_code_t send_op(sysinfo_t* si, unsigned sets, others_t others, int cmd,
                   std::initializer_list<std::uint8_t> args)
{
    if (err_code_t g = gate(si, sets, others); g != go)
        return g;
    return send_args(si, cmd, args);
}

} // namespace

err_code_t kx_exchange(sysinfo_t* si, int set, int cmd, const std::uint8_t* args, int nargs,
                       std::uint8_t* data)
{
    // Maps the generic command to this set's code; a set that lacks the command is refused before
    // any byte is sent.
    int code = kx_cmd_code(set, static_cast<kx_cmd_t>(cmd));
    if (code < 0)
        return ERR_WRONG_INSTR_BOARD;
    // The table fixes both sides of the exchange. request decides how many argument bytes
    // send_frame accepts, and a reply above 0 makes ur_writeKX wait for a data reply instead of an
    // acknowledge.
    kx_cmd_len_t len = kx_cmd_len_table[set][code];
    std::uint8_t buffer[KX_BUF_SIZE] = {};
    err_code_t err =
        send_frame(si, static_cast<std::uint8_t>(code), len.request, args, nargs, len.reply > 0, buffer);
    // The reply LEN counts the echoed code, the data and CHK, so the data are reply - 2 bytes
    // starting at buffer[1]. A reply LEN of 6, for example, copies four bytes into data, which
    // must be large enough to hold them. A reply of two bytes, code and checksum only, copies
    // nothing.
    if (err == 0 && len.reply > 2 && data != nullptr)
        std::memcpy(data, buffer + 1, static_cast<std::size_t>(len.reply - 2));
    return err;
}

err_code_t kx_exchange_board(sysinfo_t* si, int cmd, const std::uint8_t* args, int nargs, std::uint8_t* data)
{
    if (si == nullptr)
        return ERR_INVALID_PARAM;
    // The set comes from the record's own board, unlike kx_pifoc_level and kx_pifoc_reset, which
    // choose it from the system type.
    return kx_exchange(si, kx_set_of_board(si->instrBdType), cmd, args, nargs, data);
}

// Code and LEN come from the caller, not from a table, and no board check is made. LEN must equal
// the argument count plus 2 (here 2), or the result is ERR_INVALID_PARAM.
err_code_t kx_send_cmd(sysinfo_t* si, std::uint8_t code, std::uint8_t len)
{
    std::uint8_t buffer[KX_BUF_SIZE];
    return send_frame(si, code, len, nullptr, 0, false, buffer);
}

err_code_t kx_send_byte(sysinfo_t* si, std::uint8_t code, std::uint8_t len, std::uint8_t value)
{
    std::uint8_t buffer[KX_BUF_SIZE];
    return send_frame(si, code, len, &value, 1, false, buffer);
}

err_code_t kx_send_2bytes(sysinfo_t* si, std::uint8_t code, std::uint8_t len, std::uint8_t first,
                          std::uint8_t second)
{
    std::uint8_t buffer[KX_BUF_SIZE];
    const std::uint8_t args[] = {first, second};
    return send_frame(si, code, len, args, 2, false, buffer);
}

err_code_t kx_send_word(sysinfo_t* si, std::uint8_t code, std::uint8_t len, std::uint16_t value)
{
    std::uint8_t buffer[KX_BUF_SIZE];
    // Sent most significant byte first, so len must be 4.
    return send_frame(si, code, len, word(value).b, 2, false, buffer);
}

err_code_t kx_send_long(sysinfo_t* si, std::uint8_t code, std::uint8_t len, std::uint32_t value)
{
    std::uint8_t buffer[KX_BUF_SIZE];
    // Sent big-endian, so len must be 6.
    const std::uint8_t args[] = {static_cast<std::uint8_t>(value >> 24),
                                 static_cast<std::uint8_t>(value >> 16),
                                 static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    return send_frame(si, code, len, args, 4, false, buffer);
}

// Unlike kx_exchange, this leaves the reply as ur_writeKX leaves it: the echoed code at buffer[0],
// then the data. buffer needs KX_BUF_SIZE bytes because the request is built in it first.
err_code_t kx_query(sysinfo_t* si, std::uint8_t code, std::uint8_t len, std::uint8_t* buffer)
{
    if (buffer == nullptr)
        return ERR_INVALID_PARAM;
    return send_frame(si, code, len, nullptr, 0, true, buffer);
}

err_code_t kx_power_check(sysinfo_t* si, std::uint8_t* error_byte)
{
    return query_op(si, ALL, wrong_board, KX_CMD_POWER_CHK, error_byte);
}

err_code_t kx_pzt_set(sysinfo_t* si, std::uint16_t v1, std::uint16_t v2, std::uint16_t v3)
{
    if (err_code_t g = gate(si, K1 | K2 | KZ, wrong_board); g != go)
        return g;
    be a = word(v1), b = word(v2), c = word(v3);
    // A KEZ board takes only v1, and v2 and v3 are ignored. Every other admitted board takes all
    // three words, six argument bytes, which must match the table's request LEN.
    if (si->instrBdType == INSTR_BD_KEZ)
        return send_args(si, KX_CMD_PZT_SET, {a.b[0], a.b[1]});
    return send_args(si, KX_CMD_PZT_SET, {a.b[0], a.b[1], b.b[0], b.b[1], c.b[0], c.b[1]});
}

err_code_t kx_pzt_power(sysinfo_t* si, int on)
{
    return send_op(si, K1 | K2, wrong_board, KX_CMD_PZT_POWER, {static_cast<std::uint8_t>(on)});
}

err_code_t kx_write_llc(sysinfo_t* si, int level)
{
    if (err_code_t g = gate(si, ALL, wrong_board); g != go)
        return g;
    switch (si->instrBdType) {
    case INSTR_BD_YQKL:
    case INSTR_BD_WGA: {
        // The 12-bit boards take the level inverted, YQKL over 0..4095 and WGA over 0..3685, and
        // are sent top - level. A YQKL level of 95 therefore goes out as 4000, the bytes 0x0F,
        // 0xA0.
        const int top = si->instrBdType == INSTR_BD_YQKL ? 4095 : 3685;
        if (level < 0 || level > top)
            return ERR_PARAM_OUT_OF_RANGE;
        be w = word(static_cast<unsigned>(top - level));
        return send_args(si, KX_CMD_LLC_SET, {w.b[0], w.b[1]});
    }
    default: {
        // Every other admitted board takes one byte: KLV up to 159, the rest up to 255.
        const int top = si->instrBdType == INSTR_BD_KLV ? 159 : 255;
        if (level < 0 || level > top)
            return ERR_PARAM_OUT_OF_RANGE;
        return send_args(si, KX_CMD_LLC_SET, {static_cast<std::uint8_t>(level)});
    }
    }
}

err_code_t kx_read_llc(sysinfo_t* si, int* level)
{
    if (err_code_t g = gate(si, ALL, wrong_board); g != go)
        return g;
    std::uint8_t data[KX_BUF_SIZE];
    err_code_t err = kx_exchange_board(si, KX_CMD_LLC_READ, nullptr, 0, data);
    if (err != 0 || level == nullptr)
        return err;
    // Undoes kx_write_llc's inversion, so a YQKL reading of 4000 gives 95. Other boards return
    // their first data byte unchanged.
    if (si->instrBdType == INSTR_BD_YQKL)
        *level = 4095 - word_at(data);
    else if (si->instrBdType == INSTR_BD_WGA)
        *level = 3685 - word_at(data);
    else
        *level = data[0];
    return 0;
}

err_code_t kx_write_llcMode(sysinfo_t* si, std::uint8_t mode, int value)
{
    if (err_code_t g = gate(si, K1 | K2, wrong_board); g != go)
        return g;
    // On KLV the value is one byte, so only its low 8 bits go out. On other boards it goes as a
    // big-endian word after mode.
    if (si->instrBdType == INSTR_BD_KLV)
        return send_args(si, KX_CMD_LLC_MODE_SET, {mode, static_cast<std::uint8_t>(value)});
    be w = word(static_cast<unsigned>(value));
    return send_args(si, KX_CMD_LLC_MODE_SET, {mode, w.b[0], w.b[1]});
}

err_code_t kx_read_llcMode(sysinfo_t* si, std::uint8_t* mode)
{
    return query_op(si, K1 | K2, wrong_board, KX_CMD_LLC_MODE_READ, mode);
}

err_code_t kx_ee_serial_set(sysinfo_t* si, std::int32_t serial)
{
    if (err_code_t g = gate(si, ALL, wrong_board); g != go)
        return g;
    // Sent as two's complement bytes, so a negative serial round-trips through kx_ee_serial_read's
    // cast.
    auto v = static_cast<std::uint32_t>(serial);
    return send_args(si, KX_CMD_EE_SERIAL_SET,
                     {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                      static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

err_code_t kx_ee_serial_read(sysinfo_t* si, std::int32_t* serial)
{
    if (err_code_t g = gate(si, ALL, wrong_board); g != go)
        return g;
    std::uint8_t data[KX_BUF_SIZE];
    err_code_t err = kx_exchange_board(si, KX_CMD_EE_SERIAL_READ, nullptr, 0, data);
    if (err == 0 && serial != nullptr)
        *serial = static_cast<std::int32_t>(long_at(data));
    return err;
}

err_code_t kx_ee_camera_set(sysinfo_t* si, std::uint8_t camera_type)
{
    if (err_code_t g = gate(si, ALL, wrong_board); g != go)
        return g;
    // Refused while the record's own cameraType is CAMERA_CUSTOM, whatever camera_type is.
    // kx_write_eeprom_info stops its chain here in that case.
    if (custom_camera(si))
        return ERR_INVALID_PARAM;
    return send_args(si, KX_CMD_EE_CAMERA_SET, {camera_type});
}

err_code_t kx_ee_camera_read(sysinfo_t* si, std::uint8_t* camera_type)
{
    return query_op(si, ALL, wrong_board, KX_CMD_EE_CAMERA_READ, camera_type);
}

err_code_t kx_ee_light_set(sysinfo_t* si, std::uint8_t light_type)
{
    return send_op(si, ALL, wrong_board, KX_CMD_EE_LIGHT_SET, {light_type});
}

err_code_t kx_ee_light_read(sysinfo_t* si, std::uint8_t* light_type)
{
    return query_op(si, ALL, wrong_board, KX_CMD_EE_LIGHT_READ, light_type);
}

err_code_t kx_ee_system_set(sysinfo_t* si, std::uint8_t system_type)
{
    return send_op(si, ALL, wrong_board, KX_CMD_EE_SYSTEM_SET, {system_type});
}

err_code_t kx_ee_system_read(sysinfo_t* si, std::uint8_t* system_type)
{
    return query_op(si, ALL, wrong_board, KX_CMD_EE_SYSTEM_READ, system_type);
}

err_code_t kx_ee_sysdate_set(sysinfo_t* si, std::uint16_t date)
{
    if (err_code_t g = gate(si, ALL, wrong_board); g != go)
        return g;
    be w = word(date);
    return send_args(si, KX_CMD_EE_SYSDATE_SET, {w.b[0], w.b[1]});
}

err_code_t kx_ee_sysdate_read(sysinfo_t* si, std::uint16_t* date)
{
    if (err_code_t g = gate(si, ALL, wrong_board); g != go)
        return g;
    std::uint8_t data[KX_BUF_SIZE];
    err_code_t err = kx_exchange_board(si, KX_CMD_EE_SYSDATE_READ, nullptr, 0, data);
    if (err == 0 && date != nullptr)
        *date = word_at(data);
    return err;
}

err_code_t kx_ee_instrbd_set(sysinfo_t* si, std::uint8_t board)
{
    return send_op(si, ALL, wrong_board, KX_CMD_EE_INSTRBD_SET, {board});
}

err_code_t kx_ee_instrbd_read(sysinfo_t* si, std::uint8_t* board)
{
    return query_op(si, ALL, wrong_board, KX_CMD_EE_INSTRBD_READ, board);
}

err_code_t kx_adc_p12_read(sysinfo_t* si, std::uint8_t* reading)
{
    return query_op(si, ALL, wrong_board, KX_CMD_ADC_P12_READ, reading);
}

err_code_t kx_adc_n15_read(sysinfo_t* si, std::uint8_t* reading)
{
    return query_op(si, ALL, wrong_board, KX_CMD_ADC_N15_READ, reading);
}

err_code_t kx_adc_p15_read(sysinfo_t* si, std::uint8_t* reading)
{
    return query_op(si, ALL, wrong_board, KX_CMD_ADC_P15_READ, reading);
}

err_code_t kx_adc_p200_read(sysinfo_t* si, std::uint8_t* reading)
{
    return query_op(si, K1 | K2, wrong_board, KX_CMD_ADC_P200_READ, reading);
}

err_code_t kx_syserr(sysinfo_t* si, std::uint8_t* error_byte)
{
    return query_op(si, ALL, wrong_board, KX_CMD_SYSERR, error_byte);
}

err_code_t kx_pzt_chk(sysinfo_t* si, std::uint8_t* error_byte)
{
    return query_op(si, K1 | K2, wrong_board, KX_CMD_PZT_CHK, error_byte);
}

err_code_t kx_reset_uart(sysinfo_t* si) { return send_op(si, ALL, wrong_board, KX_CMD_RESET_UART, {}); }

namespace {
// Accepts 4096 through 6143 inclusive; any other address is refused before a frame is sent.
bool io_address(int address) { return address >= 4096 && address <= 6143; }
} // namespace

err_code_t kx_read_io(sysinfo_t* si, int address, std::uint8_t* value)
{
    if (err_code_t g = gate(si, ALL, wrong_board); g != go)
        return g;
    if (!io_address(address))
        return ERR_PARAM_OUT_OF_RANGE;
    be w = word(static_cast<unsigned>(address));
    std::uint8_t data[KX_BUF_SIZE];
    err_code_t err = kx_exchange_board(si, KX_CMD_READ_IO, w.b, 2, data);
    // The value is taken from the third data byte, data[2], not the first.
    if (err == 0 && value != nullptr)
        *value = data[2];
    return err;
}

err_code_t kx_write_io(sysinfo_t* si, int address, std::uint8_t value)
{
    if (err_code_t g = gate(si, ALL, wrong_board); g != go)
        return g;
    if (!io_address(address))
        return ERR_PARAM_OUT_OF_RANGE;
    be w = word(static_cast<unsigned>(address));
    // The address goes big-endian, then the value byte.
    return send_args(si, KX_CMD_WRITE_IO, {w.b[0], w.b[1], value});
}

err_code_t kx_sw_version(sysinfo_t* si, std::uint8_t* version)
{
    return query_op(si, ALL, wrong_board, KX_CMD_SW_VERSION, version);
}

err_code_t kx_ramp_dac(sysinfo_t* si, std::uint16_t value)
{
    if (err_code_t g = gate(si, ALL, wrong_board); g != go)
        return g;
    be w = word(value);
    return send_args(si, KX_CMD_RAMP_DAC, {w.b[0], w.b[1]});
}

err_code_t kx_ramp_complete(sysinfo_t* si) { return send_op(si, ALL, wrong_board, KX_CMD_RAMP_COMPLETE, {}); }

err_code_t kx_ramp_idle(sysinfo_t* si, std::uint8_t* idle)
{
    return query_op(si, ALL, wrong_board, KX_CMD_RAMP_IDLE, idle);
}

err_code_t kx_ramp_start(sysinfo_t* si, std::uint8_t slot)
{
    return send_op(si, ALL, wrong_board, KX_CMD_RAMP_START, {slot});
}

err_code_t kx_ramp_delete(sysinfo_t* si, std::uint8_t slot)
{
    return send_op(si, ALL, wrong_board, KX_CMD_RAMP_DELETE, {slot});
}

err_code_t kx_ramp_request(sysinfo_t* si, std::uint8_t* slots)
{
    if (err_code_t g = gate(si, ALL, wrong_board); g != go)
        return g;
    // slots must hold this many bytes.
    constexpr int list = 12;
    std::uint8_t data[KX_BUF_SIZE];
    err_code_t err = kx_exchange_board(si, KX_CMD_RAMP_REQUEST, nullptr, 0, data);
    if (err != 0 || slots == nullptr)
        return err;
    int set = kx_set_of_board(si->instrBdType);
    int code = kx_cmd_code(set, KX_CMD_RAMP_REQUEST);
    // The exchange refuses a board without the command; this keeps the table
    // index in range should the record's board change during the exchange.
    if (code < 0)
        return ERR_WRONG_INSTR_BOARD;
    int n = kx_cmd_len_table[set][code].reply - 2;
    // Entries the reply does not fill read 255. With a reply LEN of 8, n is 6, so slots 0..5 take
    // the data and 6..11 stay 255. More than 12 data bytes are cut at 12.
    std::memset(slots, 255, list);
    std::memcpy(slots, data, static_cast<std::size_t>(n < list ? n : list));
    return 0;
}

err_code_t kx_camera_res(sysinfo_t* si, std::uint8_t resolution)
{
    if (err_code_t g = gate(si, K1 | K2, wrong_board); g != go)
        return g;
    if (custom_camera(si))
        return ERR_INVALID_PARAM;
    return send_args(si, KX_CMD_CAMERA_RES, {resolution});
}

err_code_t kx_custom_camera(sysinfo_t* si)
{
    if (err_code_t g = gate(si, K1 | K2 | WG, wrong_board); g != go)
        return g;
    if (!custom_camera(si))
        return ERR_INVALID_PARAM;
    const std::uint8_t* c = si->cameraConfig;
    // KLV takes the first two config bytes; every other admitted board takes bytes 2 through 9.
    if (si->instrBdType == INSTR_BD_KLV)
        return send_args(si, KX_CMD_CUSTOM_CAMERA, {c[0], c[1]});
    // The board takes bytes 7 and 8 the other way round.
    return send_args(si, KX_CMD_CUSTOM_CAMERA, {c[2], c[3], c[4], c[5], c[6], c[8], c[7], c[9]});
}

// Boards outside the KX1 and WGA sets get 0 with nothing sent; a null record gets
// ERR_INVALID_PARAM.
err_code_t kx_ramp_abort(sysinfo_t* si) { return send_op(si, K1 | WG, nothing, KX_CMD_RAMP_ABORT, {}); }

namespace {
err_code_t position_report(sysinfo_t* si, int cmd, int on)
{
    if (err_code_t g = gate(si, K1, wrong_board); g != go)
        return g;
    // Checked after the board, so a wrong board is reported before a bad flag.
    if (on != 0 && on != 1)
        return ERR_INVALID_PARAM;
    return send_args(si, cmd, {static_cast<std::uint8_t>(on)});
}
} // namespace

err_code_t kx_zoompos_report(sysinfo_t* si, int on) { return position_report(si, KX_CMD_ZOOMPOS_REPORT, on); }

err_code_t kx_turretpos_report(sysinfo_t* si, int on)
{
    return position_report(si, KX_CMD_TURRETPOS_REPORT, on);
}

err_code_t kx_lczdrive(sysinfo_t* si, std::uint8_t value)
{
    return send_op(si, K1, wrong_board, KX_CMD_LCZDRIVE, {value});
}

err_code_t kx_read_expansion_bd(sysinfo_t* si, std::uint8_t* value)
{
    return query_op(si, K1, wrong_board, KX_CMD_EXPANSION_BD, value);
}

err_code_t kx_pzt_type(sysinfo_t* si, std::uint8_t kind)
{
    return send_op(si, K1, wrong_board, KX_CMD_PZT_TYPE, {kind});
}

err_code_t kx_pzt3_disconnect(sysinfo_t* si, std::uint8_t value)
{
    return send_op(si, K1, wrong_board, KX_CMD_PZT3_DISCONNECT, {value});
}

err_code_t kx_pc_ramp_done(sysinfo_t* si) { return send_op(si, K1, wrong_board, KX_CMD_PC_RAMP_DONE, {}); }

namespace {
// The system types whose scanner the KX1 PIFOC commands drive.
bool kx1_pifoc_system(int type)
{
    return type == SYS_TYPE_RELLONYQ || type == SYS_TYPE_RELLONYQKL || type == SYS_TYPE_RELLONYQUWO ||
           type == SYS_TYPE_RELLONYQKLUWO || type == SYS_TYPE_RELLONDELTA;
}
} // namespace

err_code_t kx_pifoc_level(sysinfo_t* si, std::uint16_t level)
{
    if (si == nullptr)
        return ERR_INVALID_PARAM;
    // The set comes from the system type, not the board. The five PIFOC system types use KX1's
    // code and lengths, a WGA system uses WGA's, and any other system returns 0 without sending.
    int set = kx1_pifoc_system(si->systemType) ? KX_SET_KX1
              : si->systemType == SYS_TYPE_WGA ? KX_SET_WGA
                                               : -1;
    if (set < 0)
        return 0;
    be w = word(level);
    return kx_exchange(si, set, KX_CMD_PIFOC_LEVEL, w.b, 2, nullptr);
}

err_code_t kx_pifoc_reset(sysinfo_t* si, std::uint16_t value, std::uint8_t flag)
{
    if (si == nullptr)
        return ERR_INVALID_PARAM;
    // Only the KX1 PIFOC systems send; every other system type, WGA included, gets 0.
    if (!kx1_pifoc_system(si->systemType))
        return 0;
    be w = word(value);
    const std::uint8_t args[] = {w.b[0], w.b[1], flag};
    return kx_exchange(si, KX_SET_KX1, KX_CMD_PIFOC_RESET, args, 3, nullptr);
}

err_code_t kx_wand(sysinfo_t* si, std::uint8_t value)
{
    // Boards outside the KX2 and KEZ sets get 0 and nothing is sent.
    return send_op(si, K2 | KZ, nothing, KX_CMD_WAND, {value});
}

err_code_t kx_wand_motion(sysinfo_t* si, std::uint8_t* value)
{
    return query_op(si, K2 | KZ, nothing, KX_CMD_WAND_MOTION, value);
}

err_code_t kx_av_mode(sysinfo_t* si, std::uint8_t* mode)
{
    return query_op(si, K2 | KZ, nothing, KX_CMD_WAND_MODE, mode);
}

err_code_t kx_llc_stable(sysinfo_t* si, std::uint8_t* stable)
{
    return query_op(si, K2 | KZ, nothing, KX_CMD_LLC_STABLE, stable);
}

err_code_t kx_lock_pos(sysinfo_t* si, std::uint8_t value)
{
    return send_op(si, K2 | KZ, nothing, KX_CMD_LOCK_POS, {value});
}

err_code_t kx_video_pr(sysinfo_t* si) { return send_op(si, K2 | KZ, nothing, KX_CMD_VIDEO_PR, {}); }

err_code_t kx_tolvar_init(sysinfo_t* si)
{
    if (err_code_t g = gate(si, K2, nothing); g != go)
        return g;
    std::uint8_t status = 0;
    err_code_t err = read_byte(si, KX_CMD_TOLVAR_INIT, &status);
    // A zero status means success; any other status turns a good exchange into ERR_TOLVAR_INIT.
    return err != 0 ? err : status != 0 ? ERR_TOLVAR_INIT : 0;
}

err_code_t kx_tolvar_pos(sysinfo_t* si, std::int32_t* position, std::uint8_t* status1, std::uint8_t* status2)
{
    if (err_code_t g = gate(si, K2, nothing); g != go)
        return g;
    std::uint8_t data[KX_BUF_SIZE];
    err_code_t err = kx_exchange_board(si, KX_CMD_TOLVAR_POS, nullptr, 0, data);
    if (err != 0)
        return err;
    // The data hold the position in bytes 0..3, big-endian, then the two status bytes; each output
    // may be null.
    if (position != nullptr)
        *position = static_cast<std::int32_t>(long_at(data));
    if (status1 != nullptr)
        *status1 = data[4];
    if (status2 != nullptr)
        *status2 = data[5];
    return 0;
}

err_code_t kx_tolvar(sysinfo_t* si, std::uint8_t* value)
{
    return query_op(si, K2, nothing, KX_CMD_TOLVAR, value);
}

err_code_t kx_pzt3(sysinfo_t* si, std::uint8_t* connected)
{
    return query_op(si, K2, nothing, KX_CMD_PZT3, connected);
}

err_code_t kx_pzt3_reset(sysinfo_t* si) { return send_op(si, K2, nothing, KX_CMD_PZT3_RESET, {}); }

err_code_t kx_pzt3_status(sysinfo_t* si, std::uint8_t* trips)
{
    return query_op(si, K2, nothing, KX_CMD_PZT3_STATUS, trips);
}

err_code_t kx_pzt3_pwrchk(sysinfo_t* si, std::uint8_t* on)
{
    return query_op(si, K2, nothing, KX_CMD_PZT3_PWRCHK, on);
}

err_code_t kx_pzt3_ramp(sysinfo_t* si, std::uint16_t g1, std::uint16_t g2, std::uint16_t g3)
{
    if (err_code_t g = gate(si, K2, nothing); g != go)
        return g;
    be a = word(g1), b = word(g2), c = word(g3);
    return send_args(si, KX_CMD_PZT3_RAMP, {a.b[0], a.b[1], b.b[0], b.b[1], c.b[0], c.b[1]});
}

err_code_t kx_dd_voltchk(sysinfo_t* si, std::uint8_t* error_byte)
{
    if (err_code_t g = gate(si, K2, nothing); g != go)
        return g;
    // An LWP system skips the query and returns 0, leaving error_byte unchanged.
    if (si->systemType == SYS_TYPE_LWP)
        return 0;
    return read_byte(si, KX_CMD_DD_VOLTCHK, error_byte);
}

err_code_t kx_wand_mode2(sysinfo_t* si, std::uint8_t* value)
{
    if (err_code_t g = gate(si, K2, nothing); g != go)
        return g;
    // With ringSpot 0 nothing is sent, and value is left unchanged.
    if (si->ringSpot == 0)
        return 0;
    return read_byte(si, KX_CMD_WAND_MODE2, value);
}

err_code_t kx_shutter_state(sysinfo_t* si, int on)
{
    return send_op(si, KZ, nothing, KX_CMD_SHUTTER_STATE, {static_cast<std::uint8_t>(on)});
}

err_code_t kx_shutter_output(sysinfo_t* si, std::uint8_t code)
{
    return send_op(si, KZ, nothing, KX_CMD_SHUTTER_OUTPUT, {code});
}

err_code_t wga_read_tdx_lockedp(sysinfo_t* si, std::uint8_t* locked)
{
    return query_op(si, WG, wrong_board, KX_CMD_READ_TDX_LOCKEDP, locked);
}

err_code_t wga_read_tdx_measerr(sysinfo_t* si, std::uint8_t* error)
{
    return query_op(si, WG, wrong_board, KX_CMD_READ_TDX_MEASERR, error);
}

err_code_t wga_reset_tdx(sysinfo_t* si) { return send_op(si, WG, wrong_board, KX_CMD_RESET_TDX, {}); }

err_code_t kx_read_eeprom_info(sysinfo_t* si, std::uint8_t* system_type, std::uint8_t* camera_type,
                               std::uint8_t* light_type, std::uint8_t* board, std::int32_t* serial,
                               std::uint16_t* date)
{
    // Each getter gates again; this check refuses a non-KX record before the first exchange.
    if (!kx_is_kx_board(si))
        return ERR_WRONG_INSTR_BOARD;
    // The reads stop at the first failure. Outputs of earlier reads are already written, and later
    // ones are left untouched.
    err_code_t err = kx_ee_system_read(si, system_type);
    if (err == 0)
        err = kx_ee_camera_read(si, camera_type);
    if (err == 0)
        err = kx_ee_light_read(si, light_type);
    if (err == 0)
        err = kx_ee_instrbd_read(si, board);
    if (err == 0)
        err = kx_ee_serial_read(si, serial);
    if (err == 0)
        err = kx_ee_sysdate_read(si, date);
    return err;
}

err_code_t kx_write_eeprom_info(sysinfo_t* si)
{
    if (!kx_is_kx_board(si))
        return ERR_WRONG_INSTR_BOARD;
    // Record fields are narrowed to one byte, while serial and date keep their width. A record
    // with a custom camera fails at the camera step with ERR_INVALID_PARAM after the system type
    // is written, and the remaining fields are not written.
    err_code_t err = kx_ee_system_set(si, static_cast<std::uint8_t>(si->systemType));
    if (err == 0)
        err = kx_ee_camera_set(si, static_cast<std::uint8_t>(si->cameraType));
    if (err == 0)
        err = kx_ee_light_set(si, static_cast<std::uint8_t>(si->lightType));
    if (err == 0)
        err = kx_ee_instrbd_set(si, static_cast<std::uint8_t>(si->instrBdType));
    if (err == 0)
        err = kx_ee_serial_set(si, si->serialNumber);
    if (err == 0)
        err = kx_ee_sysdate_set(si, si->yyww);
    return err;
}
