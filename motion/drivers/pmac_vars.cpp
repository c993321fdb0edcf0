// The variable tables of the PMAC board, one data block per family. A row
// names a run of ids whose variable numbers count up by one from the row's
// number (plus per_motor times the motor number in the motor families) and
// the firmware range in which they exist; an id that moved between
// releases has one row per range, the rows of one id next to each other.
#include "motion/drivers/pmac_vars.h"

#include <cstddef>
#include <iterator>
#include <span>

namespace {

// Packs a version with major in the high 16 bits and minor in the low 16, so plain integer order
// is release order: fw(2, 4) is 0x00020004, above fw(2, 0) and below fw(3, 0).
constexpr std::uint32_t fw(std::uint16_t major, std::uint16_t minor)
{
    return static_cast<std::uint32_t>(major) << 16 | minor;
}
// The default exclusive upper bound of a row. It equals fw(0xFFFF, 0xFFFF), so a row without
// before() stays open upward.
constexpr std::uint32_t ANY_FW_BEFORE = 0xFFFFFFFFu;

// One table row: ids first_id..last_id map to letter, with numbers counting up from number plus
// per_motor times the motor. The row holds for versions in [fw_from, fw_before).
struct var_row {
    int first_id;
    int last_id;
    char letter;
    int number;
    char kind = MC_PMAC_KIND_LONG;
    int per_motor = 0;
    std::uint32_t fw_from = 0;
    std::uint32_t fw_before = ANY_FW_BEFORE;

    // as, each, from and before each return a changed copy, so they chain inside a constexpr table
    // entry, as in one(8, 'M', 113).from(2, 0).before(2, 4).
    constexpr var_row as(char k) const
    {
        var_row r = *this;
        r.kind = k;
        return r;
    }
    constexpr var_row each(int step) const
    {
        var_row r = *this;
        r.per_motor = step;
        return r;
    }
    // from sets an inclusive lower bound; before sets an exclusive upper one.
    constexpr var_row from(std::uint16_t major, std::uint16_t minor) const
    {
        var_row r = *this;
        r.fw_from = fw(major, minor);
        return r;
    }
    constexpr var_row before(std::uint16_t major, std::uint16_t minor) const
    {
        var_row r = *this;
        r.fw_before = fw(major, minor);
        return r;
    }
};

// Ids first..last reach letter number, number + 1, ...
constexpr var_row run(int first, int last, char letter, int number) { return {first, last, letter, number}; }
constexpr var_row one(int id, char letter, int number) { return {id, id, letter, number}; }
// The motor families: number + 100 m unless each() says otherwise.
constexpr var_row mrun(int first, int last, char letter, int number)
{
    // The default motor spacing is 100, and a later each() replaces it: for mrun(28, 29, 'I',
    // 902).each(10), motor 2 of id 29 gets 902 + 1 + 20 = 923.
    return run(first, last, letter, number).each(100);
}
constexpr var_row mone(int id, char letter, int number) { return mrun(id, id, letter, number); }

constexpr char D = MC_PMAC_KIND_DOUBLE;

// Mapped with version 0, which lies in the default range of every row here, so each of ids 0 to 8
// is always present.
constexpr var_row action_vars[] = {
    run(0, 2, 'P', 30),
    run(3, 8, 'P', 950),
};

constexpr var_row general_vars[] = {
    one(0, 'P', 938),
    one(1, 'P', 27),
    one(2, 'P', 12),
    run(3, 4, 'P', 38),
    run(5, 6, 'P', 965),
    one(7, 'Q', 107),
    one(8, 'P', 89),
    one(9, 'P', 88),
    one(10, 'P', 87).before(2, 0),
    one(11, 'P', 86).before(2, 0),
    one(12, 'P', 85),
    one(13, 'P', 77),
    one(14, 'P', 80).before(2, 0),
    one(15, 'P', 79),
    one(16, 'P', 78),
    one(17, 'P', 67),
    one(18, 'P', 56).before(2, 0),
    run(19, 24, 'P', 21),
    run(25, 26, 'P', 28),
    run(27, 30, 'P', 912),
    run(31, 32, 'P', 946),
    run(33, 34, 'P', 1),
    run(35, 37, 'P', 90),
    one(38, 'I', 51),
    one(39, 'P', 958),
    run(40, 42, 'P', 962),
    one(43, 'M', 999),
    run(44, 47, 'M', 1010).from(0, 7),
    one(48, 'I', 64),
    run(49, 52, 'I', 900),
    one(53, 'I', 907),
    one(54, 'I', 905),
    one(55, 'I', 909),
    run(56, 57, 'P', 73).from(2, 2),
    one(58, 'P', 87).from(3, 0),
    one(59, 'P', 93).from(3, 0),
    one(60, 'P', 86).from(3, 0),
    one(61, 'M', 1009).from(3, 1),
    run(62, 63, 'M', 986).from(3, 2),
};

// Id 8 has three rows with adjacent version ranges. Firmware 1.x falls before all of them, finds
// none present and gets the first row, M113, with ERR_MC_WRONG_VERSION. Firmware 2.4 to 2.x gets
// M513, and 3.0 or later gets M813.
constexpr var_row interrupt_vars[] = {
    one(0, 'M', 112),
    one(1, 'M', 111),
    run(2, 4, 'P', 995),
    one(5, 'P', 987),
    run(6, 7, 'P', 975),
    one(8, 'M', 113).from(2, 0).before(2, 4),
    one(8, 'M', 513).from(2, 4).before(3, 0),
    one(8, 'M', 813).from(3, 0),
    one(9, 'M', 1002).from(2, 0),
};

// The ids marked before(2, 0) still map on firmware 2.0 and later, but they return
// ERR_MC_WRONG_VERSION.
constexpr var_row joy_vars[] = {
    run(0, 1, 'P', 71),
    run(2, 3, 'P', 73).before(2, 0),
    one(4, 'P', 75),
    one(5, 'P', 76).before(2, 0),
    run(6, 7, 'P', 68).before(2, 0),
    one(8, 'P', 60).before(2, 0),
    one(9, 'P', 59).before(2, 0),
    one(10, 'P', 58).before(2, 0),
    one(11, 'P', 57).before(2, 0),
    one(12, 'P', 949).as(D).before(2, 0),
    one(13, 'P', 956).as(D).before(2, 0),
    one(14, 'P', 70).before(2, 0),
    one(15, 'P', 65).before(2, 0),
    run(16, 19, 'P', 929).as(D).before(2, 0),
    one(20, 'P', 62).before(2, 0),
    one(21, 'P', 52),
};

// Ids 0 to 3 are P3 to P6, and each is read as four characters.
constexpr var_row config_vars[] = {
    run(0, 3, 'P', 3).as(MC_PMAC_KIND_STRING),
    run(4, 7, 'P', 7),
    run(8, 12, 'P', 33),
    one(13, 'P', 62).from(3, 0),
    one(14, 'P', 80).from(3, 0),
    one(15, 'M', 1008).from(3, 0),
};

// Motor numbers work like this: id 5 for motor 3 comes from mrun(4, 6, 'M', 20) as 20 + 1 + 100 *
// 3 = 321. Id 96 uses each(1), giving P967 to P974 for motors 1 to 8.
constexpr var_row motor_vars[] = {
    mrun(0, 2, 'I', 7),
    mone(3, 'M', 1),
    mrun(4, 6, 'M', 20),
    mrun(7, 10, 'M', 30),
    mone(11, 'M', 35),
    mone(12, 'M', 40),
    mone(13, 'M', 42),
    mone(14, 'M', 45),
    mone(15, 'M', 62),
    mone(16, 'M', 64),
    mone(17, 'M', 66),
    mone(18, 'M', 69),
    mone(19, 'M', 67),
    mone(20, 'M', 75),
    mone(21, 'M', 72).as(D),
    mrun(22, 23, 'I', 13),
    mone(24, 'I', 22).as(D),
    mrun(25, 26, 'I', 25),
    mone(27, 'I', 23).as(D),
    mrun(28, 29, 'I', 902).each(10),
    mone(30, 'I', 908).each(10),
    mrun(31, 36, 'I', 30),
    mrun(37, 38, 'I', 38).as(D),
    mrun(39, 40, 'I', 36).as(D),
    mone(41, 'I', 0),
    mrun(42, 43, 'I', 16).as(D),
    mone(44, 'I', 15).as(D),
    mone(45, 'I', 19).as(D),
    mone(46, 'I', 86),
    mrun(47, 48, 'I', 3),
    mone(49, 'I', 900).each(10),
    mone(50, 'P', 50).as(D),
    mrun(51, 52, 'P', 51),
    mrun(53, 55, 'P', 53).as(D),
    mrun(56, 59, 'P', 56),
    mone(60, 'P', 60).as(D),
    mrun(61, 66, 'P', 61),
    mone(67, 'P', 67).as(D),
    mrun(68, 69, 'P', 68),
    mrun(70, 71, 'P', 28).as(D),
    mrun(72, 74, 'P', 30),
    mrun(75, 77, 'P', 40),
    mrun(78, 79, 'P', 70),
    mrun(80, 82, 'P', 33),
    mrun(83, 86, 'P', 36).as(D),
    mrun(87, 89, 'P', 43),
    mrun(90, 93, 'P', 46).as(D),
    mrun(94, 95, 'I', 11),
    mone(96, 'P', 966).each(1),
    mone(97, 'I', 65),
    mone(98, 'M', 37).from(1, 4),
    mone(99, 'P', 7).from(1, 0).before(1, 4),
    mone(100, 'P', 7).from(1, 4),
    mone(101, 'P', 12).from(1, 4),
    mone(102, 'I', 69),
    mrun(103, 106, 'I', 904).each(10),
    mone(107, 'I', 64),
    mrun(108, 109, 'I', 1),
    mone(110, 'I', 29),
    mone(111, 'I', 79),
    mrun(112, 114, 'I', 70),
    mrun(115, 116, 'I', 80),
    mone(117, 'I', 83),
    mone(118, 'M', 97).from(2, 2),
};

// Id 6 reaches P6 plus the motor term only below firmware 1.0, and id 48 reaches the same number
// from 1.0 on, read as a double.
constexpr var_row motor_config_vars[] = {
    mrun(0, 2, 'P', 0),
    mrun(3, 4, 'P', 3).as(D),
    mone(5, 'P', 5),
    mrun(6, 7, 'P', 6).before(1, 0),
    mrun(8, 11, 'P', 8),
    mrun(12, 13, 'P', 12).before(1, 0),
    mrun(14, 19, 'P', 16),
    mrun(20, 24, 'P', 22).as(D),
    mone(25, 'P', 14).before(1, 0),
    mone(26, 'P', 15).as(D),
    mone(27, 'P', 27),
    mrun(28, 31, 'P', 77).before(1, 0),
    mone(32, 'P', 81),
    mone(33, 'P', 82).before(1, 0),
    mone(34, 'P', 83),
    mone(35, 'P', 84).before(3, 0),
    mone(36, 'P', 85).as(D),
    mrun(37, 41, 'P', 86),
    mrun(42, 43, 'P', 91).as(D),
    mone(44, 'P', 93),
    mone(45, 'P', 73).as(D),
    mone(46, 'P', 74).as(D),
    mone(47, 'P', 72).as(D),
    mone(48, 'P', 6).as(D).from(1, 0),
    mone(49, 'P', 82).from(1, 0),
    mone(50, 'P', 14).as(D).from(2, 1),
};

// The highest motor number. Both the number bound in covers and the motor check in map_motor use
// it, so a number that passed the compile-time check stays below MC_PMAC_NO_VAR at run time.
constexpr int MOTOR_MAX = 8;

// The rows cover the ids 0 to count - 1 in order, each once but for the
// version rows of one id, and every number fits the board's numbering.
template <std::size_t N> constexpr bool covers(const var_row (&rows)[N], int count)
{
    // The id at which the next new row must start.
    int next = 0;
    for (std::size_t i = 0; i < N; ++i) {
        const var_row& r = rows[i];
        // A row repeats its predecessor only when it has the same ids and its range starts at or
        // after the previous range ends. This keeps the ranges of one id ascending and disjoint,
        // so map finds at most one present row per id.
        bool repeat = i > 0 && r.first_id == rows[i - 1].first_id && r.last_id == rows[i - 1].last_id &&
                      r.fw_from >= rows[i - 1].fw_before;
        if (!repeat && r.first_id != next)
            return false;
        // Rejects an empty id run and an empty version range.
        if (r.last_id < r.first_id || r.fw_from >= r.fw_before)
            return false;
        // The largest number the row can yield, at its last id and motor MOTOR_MAX, must stay
        // below MC_PMAC_NO_VAR. That way the uint16_t cast in map neither wraps nor yields the
        // no-variable mark.
        if (r.number + (r.last_id - r.first_id) + r.per_motor * MOTOR_MAX >= MC_PMAC_NO_VAR)
            return false;
        next = r.last_id + 1;
    }
    // A short table fails here; for example, general_vars must reach id 63 for a count of 64.
    return next == count;
}

// Each table is checked at compile time, so adding an id also means raising its count here.
static_assert(covers(action_vars, 9));
static_assert(covers(general_vars, 64));
static_assert(covers(interrupt_vars, 10));
static_assert(covers(joy_vars, 22));
static_assert(covers(config_vars, 16));
static_assert(covers(motor_vars, 119));
static_assert(covers(motor_config_vars, 51));

// Null outputs are skipped, so a caller can ask for only the letter, the number or the kind.
void fill(char* letter, std::uint16_t* number, char* kind, char l, std::uint16_t n, char k)
{
    if (letter != nullptr)
        *letter = l;
    if (number != nullptr)
        *number = n;
    if (kind != nullptr)
        *kind = k;
}

err_code_t map(std::span<const var_row> rows, int id, int motor, char* letter, std::uint16_t* number,
               char* kind, std::uint32_t version)
{
    // The loop keeps the first row that covers id, then moves on to the first one whose range
    // holds version. If no range holds it, the first covering row stands and its values are
    // reported with ERR_MC_WRONG_VERSION.
    const var_row* found = nullptr;
    for (const var_row& r : rows) {
        if (id < r.first_id || id > r.last_id)
            continue;
        bool present = version >= r.fw_from && version < r.fw_before;
        if (found == nullptr || present)
            found = &r;
        if (present)
            break;
    }
    // No row covers id, as for a negative id or one at or past the table's count.
    if (found == nullptr) {
        fill(letter, number, kind, 0, MC_PMAC_NO_VAR, MC_PMAC_KIND_NONE);
        return ERR_MC_VAR_NOT_DEFINED;
    }
    // The number is the row's base plus the offset inside the run plus the motor term. Motor is 0
    // for the families without motors, whose rows all have per_motor 0.
    auto n = static_cast<std::uint16_t>(found->number + (id - found->first_id) + found->per_motor * motor);
    fill(letter, number, kind, found->letter, n, found->kind);
    // Presence is recomputed for the chosen row; it is false only when no covering row matched
    // version.
    return version >= found->fw_from && version < found->fw_before ? 0 : ERR_MC_WRONG_VERSION;
}

err_code_t map_motor(std::span<const var_row> rows, int id, int motor, char* letter, std::uint16_t* number,
                     char* kind, std::uint16_t fw_major, std::uint16_t fw_minor)
{
    // The motor is checked before the table search, bounded by the same MOTOR_MAX that covers
    // used.
    if (motor < 1 || motor > MOTOR_MAX) {
        fill(letter, number, kind, 0, MC_PMAC_NO_VAR, MC_PMAC_KIND_NONE);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    return map(rows, id, motor, letter, number, kind, fw(fw_major, fw_minor));
}

} // namespace

err_code_t mc_pmac_action_var_map(int id, char* letter, std::uint16_t* number, char* kind)
{
    // Version 0 lies in every action row's range, so this never returns ERR_MC_WRONG_VERSION.
    return map(action_vars, id, 0, letter, number, kind, 0);
}

err_code_t mc_pmac_general_var_map(int id, char* letter, std::uint16_t* number, char* kind,
                                   std::uint16_t fw_major, std::uint16_t fw_minor)
{
    // The firmware pair is packed by fw so it compares directly against the rows' bounds.
    return map(general_vars, id, 0, letter, number, kind, fw(fw_major, fw_minor));
}

err_code_t mc_pmac_interrupt_var_map(int id, char* letter, std::uint16_t* number, char* kind,
                                     std::uint16_t fw_major, std::uint16_t fw_minor)
{
    return map(interrupt_vars, id, 0, letter, number, kind, fw(fw_major, fw_minor));
}

err_code_t mc_pmac_joy_var_map(int id, char* letter, std::uint16_t* number, char* kind,
                               std::uint16_t fw_major, std::uint16_t fw_minor)
{
    return map(joy_vars, id, 0, letter, number, kind, fw(fw_major, fw_minor));
}

err_code_t mc_pmac_config_var_map(int id, char* letter, std::uint16_t* number, char* kind,
                                  std::uint16_t fw_major, std::uint16_t fw_minor)
{
    return map(config_vars, id, 0, letter, number, kind, fw(fw_major, fw_minor));
}

err_code_t mc_pmac_motor_var_map(int id, int motor, char* letter, std::uint16_t* number, char* kind,
                                 std::uint16_t fw_major, std::uint16_t fw_minor)
{
    // The motor families go through map_motor for its motor check; the other families call map
    // directly with motor 0.
    return map_motor(motor_vars, id, motor, letter, number, kind, fw_major, fw_minor);
}

err_code_t mc_pmac_motor_config_var_map(int id, int motor, char* letter, std::uint16_t* number, char* kind,
                                        std::uint16_t fw_major, std::uint16_t fw_minor)
{
    return map_motor(motor_config_vars, id, motor, letter, number, kind, fw_major, fw_minor);
}
