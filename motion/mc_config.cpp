// The motion configuration file: defaults and the reader.
#include "motion/mc_config.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "config/cal_file.h"
#include "motion/mc_cfg_ids.h"
#include "motion/mc_cfg_text.h"

namespace {

// Lines are read in pieces of at most this many characters.
constexpr std::size_t LINE_LIMIT = 511;

// The units a pitch or encoder-step line may name. Value zero, UNIT_PER_INCH, is what the reader's
// per-axis unit arrays start with, so an axis with no such line keeps its pitch as given.
enum unit_t { UNIT_PER_INCH, UNIT_PER_MM, UNIT_RATIO, UNIT_MICRONS, UNIT_MICROINCHES };

// Resets one axis record to zero and then sets its non-zero defaults. The index i selects the
// third axis's slower program acceleration and the label from the table below.
void default_axis(mc_cfg_axis_t* a, int i)
{
    // The last two axes get label 0, which sys_axis_index maps to -1, so they never take PID or
    // compensation defaults from the system record.
    static constexpr char labels[MC_N_AXES] = {'X', 'Y', 'Z', 'P', 'R', 'T', 0, 0};
    *a = mc_cfg_axis_t{};
    // Default flags: a limit delay of 4 in its 3-bit field, with the limit polarity and home
    // direction bits set and every other flag clear.
    a->flags = static_cast<std::uint8_t>((4 << MC_CFG_LIMIT_DELAY_SHIFT) | MC_CFG_LIMIT_POL | MC_CFG_HOME_DIR);
    a->drive_on = 3;
    a->drive_low = 1;
    a->stick_dead = 10;
    a->stick_cross = 30;
    a->stick_k = 3;
    a->man_ss_rate = 64;
    a->man_accel = 10;
    a->avoid_lo = 1;
    a->avoid_hi = 1;
    a->prog_ss_rate = 64;
    a->prog_rate = 8000;
    a->prog_accel = i == 2 ? 10 : 50;
    a->fine_rate = 64;
    a->stop_accel = 4;
    a->mult = 16;
    a->home_loc = 4000;
    a->backlash = 1000;
    a->pd_time = 5;
    a->joystick = MC_CFG_NO_JOYSTICK;
    a->label = labels[i];
}

// Resets one motor record to zero and sets its non-zero defaults; only prog_accel_full depends on
// i, matching the narrow prog_accel of default_axis.
void default_motor(mc_cfg_motor_t* m, int i)
{
    *m = mc_cfg_motor_t{};
    m->microstep = 1;
    // 0xFFFF marks an unassigned group; finish renumbers every group value, this one included.
    m->axis_group = 0xFFFF;
    m->follow_warn = 1000;
    m->follow_error = 2000;
    m->enc_decode = 8;
    m->enc_axis_num = MC_CFG_NO_ENC_AXIS;
    m->got_driver = 1;
    m->pd_percent = 100;
    // Output mode select and output invert control both start at 2 in their fields.
    m->comm_flags = static_cast<std::uint16_t>((2 << MC_CFG_OUTPUT_MODE_SELECT_SHIFT) |
                                               (2 << MC_CFG_OUTPUT_INVERT_CTRL_SHIFT));
    m->deadband_gain_factor = -16;
    // In sixteenths, as the DEADBAND_SIZE line stores it, so 32 is a size of 2.0.
    m->deadband_size = 32;
    // The two address fields start at their no-address values so that a MOTOR_NUM line can fill in
    // addresses derived from the motor number.
    m->command_output_address = MC_CFG_NO_COMMAND_OUTPUT_ADDRESS;
    m->enc_cts_per_commutation_cycles = 1000;
    m->commutation_phase_angle = 120;
    m->commutation_pos_addr = MC_CFG_NO_COMMUTATION_POS_ADDR;
    m->park_delay = 150.0f;
    m->man_accel_full = 10;
    m->prog_accel_full = i == 2 ? 10 : 50;
    m->prog_rate_full = 8000;
    m->stop_accel_full = 4;
}

// The axis index of a label in the system record's per-axis tables
// (A, B, P, R, T, X, Y, Z); -1 for labels without defaults.
int sys_axis_index(char label)
{
    // Order gives the index: A 0, B 1, P 2, R 3, T 4, X 5, Y 6, Z 7.
    static constexpr char order[] = "ABPRTXYZ";
    // Lowercase r shares index 5 with X; lowercase a and b are not in order and get -1.
    if (label == 'r')
        return 5;
    // strchr would find the terminator for label 0 and return a bogus index, so 0 is rejected
    // first.
    const char* at = label != 0 ? std::strchr(order, label) : nullptr;
    return at != nullptr ? static_cast<int>(at - order) : -1;
}

// Reads the file line by line; a line ends at a line feed, a carriage
// return or both, and is cut into pieces of LINE_LIMIT characters.
class line_reader {
  public:
    explicit line_reader(std::FILE* f) : file_(f) {}
    // Returns false only when the file is at its end before any character of the line has been
    // read. An empty file yields no lines, and a last line without an end of line is still
    // returned.
    bool next(std::string* line)
    {
        line->clear();
        int c = 0;
        // The size test comes before fgetc, so once a piece reaches LINE_LIMIT no character is
        // consumed and the rest of the long line comes back from the next call as a line of its
        // own.
        while (line->size() < LINE_LIMIT && (c = std::fgetc(file_)) != EOF) {
            if (c == '\n')
                return true;
            // A carriage return followed by a line feed ends one line, not two; any other
            // following character is pushed back for the next line.
            if (c == '\r') {
                int after = std::fgetc(file_);
                if (after != '\n' && after != EOF)
                    std::ungetc(after, file_);
                return true;
            }
            // NUL bytes become blanks so the text survives later use through c_str and as word
            // separators.
            if (c == '\0')
                c = ' ';
            line->push_back(static_cast<char>(c));
        }
        // The loop stops at the size limit with c holding the last character read, so a full piece
        // returns true even if the file ends right after it.
        return !line->empty() || c != EOF;
    }

  private:
    std::FILE* file_;
};


// One configuration line's arguments, read in the manner of scanf: each
// number is the leading number of its word.
class args_t {
  public:
    explicit args_t(std::vector<std::string> words) : words_(std::move(words)) {}
    std::size_t size() const { return words_.size(); }
    const std::string& word(std::size_t i) const { return words_[i]; }
    // Reads only the leading digits of word i: "12mm" gives 12, while "mm" or a missing word gives
    // false.
    bool integer(std::size_t i, long long* v) const
    {
        if (i >= words_.size())
            return false;
        errno = 0;
        char* end = nullptr;
        long long r = std::strtoll(words_[i].c_str(), &end, 10);
        if (end == words_[i].c_str())
            return false;
        if (errno == ERANGE)
            r = r < 0 ? INT64_MIN / 2 : INT64_MAX / 2; // outside every range
        *v = r;
        return true;
    }
    // Like integer, but with strtod, which also accepts forms such as "inf" and "nan". NaN fails
    // every range test in get_real because those tests are written as a negated comparison.
    bool real(std::size_t i, double* v) const
    {
        if (i >= words_.size())
            return false;
        char* end = nullptr;
        double r = std::strtod(words_[i].c_str(), &end);
        if (end == words_[i].c_str())
            return false;
        *v = r;
        return true;
    }

  private:
    std::vector<std::string> words_;
};

// Holds the state carried from line to line while reading one file. axis is the axis block being
// read; start_axis sets it from the first AXIS line before body_line is ever called. finished
// marks closed axis blocks, and the unit and PID arrays record per axis what its lines said.
struct reader_t {
    mc_config_t* cfg;
    sysinfo_t* defaults; // the default system's record
    int line = 0;
    // -1 until the preamble's AXIS line; body_line indexes the configuration with it.
    int axis = -1; // the current axis
    bool finished[MC_N_AXES]{};
    // Pitch unit per axis, applied in finish: a pitch given per millimetre is turned into per inch
    // there.
    unit_t pitch_unit[MC_N_AXES]{};
    unit_t enc_unit[MC_N_AXES]{};
    // Set by any PID line of the axis or copied by COPY; while false, end_axis takes the PID
    // values from the default system.
    bool pid_given[MC_N_AXES]{};
    // The number of encoder table entries the file has filled so far; the next entry goes at this
    // index.
    int enc_count = 0;

    err_code_t body_line(int id, const args_t& a);
    err_code_t start_axis(const args_t& a);
    err_code_t copy_axis(const args_t& a);
    err_code_t pid_line(int id, const args_t& a);
    err_code_t end_axis();
    err_code_t finish();
};

// Numbers with their range; each store function below reads one.
err_code_t get_int(const args_t& a, std::size_t i, long long lo, long long hi, long long* v)
{
    // A missing or non-numeric word is corrupt data, and a number outside lo..hi is out of range.
    // *v is written even in the out-of-range case, though no caller uses it then.
    if (!a.integer(i, v))
        return ERR_CORRUPT_DATA_FILE;
    return *v < lo || *v > hi ? ERR_PARAM_OUT_OF_RANGE : 0;
}

err_code_t get_real(const args_t& a, std::size_t i, double lo, double hi, double* v)
{
    if (!a.real(i, v))
        return ERR_CORRUPT_DATA_FILE;
    // The test is negated so NaN counts as out of range.
    return !(*v >= lo && *v <= hi) ? ERR_PARAM_OUT_OF_RANGE : 0;
}

// Bounds for unsigned 16- and 32-bit and signed 32-bit settings; they are passed as lo and hi to
// the store functions.
constexpr long long U16 = 0xFFFF;
constexpr long long U32 = 0xFFFFFFFFLL;
constexpr long long I32_MIN = -0x80000000LL;
constexpr long long I32_MAX = 0x7FFFFFFF;

template <typename T>
err_code_t store_int(const args_t& a, long long lo, long long hi, T* field)
{
    long long v = 0;
    // Every store function reads argument 0; the value is checked against the field's range before
    // the field is touched, so a bad line leaves the field unchanged.
    if (err_code_t err = get_int(a, 0, lo, hi, &v))
        return err;
    *field = static_cast<T>(v);
    return 0;
}

// A 0 / non-zero setting stored as 0 or 1.
err_code_t store_flag(const args_t& a, long long hi, std::uint8_t* field)
{
    long long v = 0;
    if (err_code_t err = get_int(a, 0, 0, hi, &v))
        return err;
    *field = v != 0 ? 1 : 0;
    return 0;
}

// A bit field of width bits at shift, value lo..hi.
template <typename T>
err_code_t store_bits(const args_t& a, long long hi, int shift, int width, T* field)
{
    long long v = 0;
    if (err_code_t err = get_int(a, 0, 0, hi, &v))
        return err;
    // For width 3 at shift 4 the mask is 0x70, and a value of 5 puts 0x50 in those bits while the
    // other bits stay as they were. Callers pass a hi that fits in width.
    const unsigned mask = ((1u << width) - 1u) << shift;
    *field = static_cast<T>((*field & ~mask) | ((static_cast<unsigned>(v) << shift) & mask));
    return 0;
}

// A bit set by a 0 / non-zero value (of at most hi).
template <typename T>
err_code_t store_bit(const args_t& a, long long hi, unsigned bit, T* field)
{
    long long v = 0;
    if (err_code_t err = get_int(a, 0, 0, hi, &v))
        return err;
    *field = static_cast<T>(v != 0 ? (*field | bit) : (*field & ~bit));
    return 0;
}

// A full-width rate or acceleration, and its narrow form when it fits.
template <typename T>
err_code_t store_full(const args_t& a, std::uint32_t* full, T* narrow, long long narrow_max)
{
    long long v = 0;
    // Full-width values must lie in 1..0xFFFFFF.
    if (err_code_t err = get_int(a, 0, 1, 0xFFFFFF, &v))
        return err;
    *full = static_cast<std::uint32_t>(v);
    *narrow = static_cast<T>(v <= narrow_max ? v : 0);
    return 0;
}

template <typename T, std::size_t N>
err_code_t store_ints(const args_t& a, long long lo, long long hi, T (&field)[N])
{
    // All N words are read and checked before any is stored, so a line with too few or a bad value
    // leaves the whole array as it was. DIVISORS, for example, needs as many numbers as
    // cfg->divisors holds.
    long long v[N];
    for (std::size_t i = 0; i < N; ++i)
        if (err_code_t err = get_int(a, i, lo, hi, &v[i]))
            return err;
    for (std::size_t i = 0; i < N; ++i)
        field[i] = static_cast<T>(v[i]);
    return 0;
}

err_code_t store_real(const args_t& a, double lo, double hi, float* field)
{
    double v = 0;
    if (err_code_t err = get_real(a, 0, lo, hi, &v))
        return err;
    *field = static_cast<float>(v);
    return 0;
}

err_code_t store_text(const std::string& text, char** field)
{
    // Copies the text into storage from gl_MallocHook. The old text is freed with gl_FreeHook only
    // after the new copy exists, so a failed allocation leaves the field as it was. The field must
    // therefore be null or hold storage from gl_MallocHook.
    std::size_t n = text.size() + 1;
    char* copy = static_cast<char*>(gl_MallocHook(n));
    if (copy == nullptr)
        return ERR_NO_MEM;
    std::memcpy(copy, text.c_str(), n);
    if (*field != nullptr)
        gl_FreeHook(*field);
    *field = copy;
    return 0;
}

err_code_t store_unit(const args_t& a, const char* const* words, const unit_t* units, std::size_t n,
                      unit_t* unit)
{
    // The number comes first and the unit word second, so fewer than two words is corrupt data.
    if (a.size() < 2)
        return ERR_CORRUPT_DATA_FILE;
    // Unit words match without regard to case. An unknown word is an invalid parameter rather than
    // corrupt data.
    std::string w = mc_cfg_upper(a.word(1));
    for (std::size_t i = 0; i < n; ++i)
        if (w == words[i]) {
            *unit = units[i];
            return 0;
        }
    return ERR_INVALID_PARAM;
}

// The axis number of AXIS and COPY: finished as wanted.
err_code_t axis_number(const args_t& a, const bool* finished, bool want_finished, int* axis)
{
    // AXIS wants an axis not yet finished, so no block is read twice; COPY wants a finished one to
    // copy from. The range check comes before the finished array is indexed.
    long long n = 0;
    if (!a.integer(0, &n))
        return ERR_CORRUPT_DATA_FILE;
    if (n < 0 || n > 7)
        return ERR_PARAM_OUT_OF_RANGE;
    if (finished[n] != want_finished)
        return ERR_CORRUPT_DATA_FILE;
    *axis = static_cast<int>(n);
    return 0;
}

err_code_t reader_t::start_axis(const args_t& a) { return axis_number(a, finished, false, &axis); }

err_code_t reader_t::copy_axis(const args_t& a)
{
    // The source must be finished and the current axis is not, so from never equals axis.
    int from = 0;
    if (err_code_t err = axis_number(a, finished, true, &from))
        return err;
    // The axis record, label included, is copied whole, so the copy shares the source's label, and
    // therefore its defaults in end_axis, unless a NAME line follows.
    cfg->axes[axis] = cfg->axes[from];
    // The motor's two hardware addresses are kept: they belong to this axis's own motor and are
    // not taken from the source.
    const std::uint32_t own_output = cfg->motors[axis].command_output_address;
    const std::uint32_t own_pos = cfg->motors[axis].commutation_pos_addr;
    cfg->motors[axis] = cfg->motors[from];
    cfg->motors[axis].command_output_address = own_output;
    cfg->motors[axis].commutation_pos_addr = own_pos;
    cfg->steps_per_rev[axis] = cfg->steps_per_rev[from];
    cfg->pitch[axis] = cfg->pitch[from];
    pitch_unit[axis] = pitch_unit[from];
    cfg->enc_steps[axis] = cfg->enc_steps[from];
    enc_unit[axis] = enc_unit[from];
    cfg->travel[axis] = cfg->travel[from];
    cfg->can_closed_loop[axis] = cfg->can_closed_loop[from];
    cfg->home_limit_pos[axis] = cfg->home_limit_pos[from];
    cfg->pid[axis] = cfg->pid[from];
    // Copying pid_given stops end_axis from replacing PID values that the source block set.
    pid_given[axis] = pid_given[from];
    return 0;
}

err_code_t reader_t::pid_line(int id, const args_t& a)
{
    // Set before any check, so even a rejected PID line counts as given.
    pid_given[axis] = true;
    // The number follows the set word and is checked before it.
    long long v = 0;
    double f = 0;
    // The number is checked first. A line with fewer than two words fails there, which keeps
    // word(0) below from being read past the end.
    err_code_t err = 0;
    switch (id) {
    case KW_PID_PROP_GAIN:
    case KW_PID_DER_GAIN:
        err = get_int(a, 1, -0x800000, 0x7FFFFF, &v);
        break;
    case KW_PID_VEL_FF_GAIN:
    case KW_PID_INT_GAIN:
    case KW_PID_ACCEL_FF_GAIN:
        err = get_int(a, 1, 0, 0x7FFFFF, &v);
        break;
    case KW_PID_INT_MODE:
        err = get_int(a, 1, 0, U32, &v);
        break;
    default:
        // N1, N2, D1 and D2 are reals in -2..2; every other keyword reaches here only through
        // body_line's id range.
        err = get_real(a, 1, -2.0, 2.0, &f);
        break;
    }
    if (err)
        return err;
    std::string set = mc_cfg_upper(a.word(0));
    if (set != "FAST" && set != "SLOW")
        return ERR_CORRUPT_DATA_FILE;
    // FAST and SLOW match without regard to case. For example, the arguments "slow 1200" on the
    // proportional gain line set p1 of the slow set to 1200.
    pid_set_t& s = set == "FAST" ? cfg->pid[axis].fast : cfg->pid[axis].slow;
    const auto i32 = static_cast<std::int32_t>(v);
    switch (id) {
    case KW_PID_PROP_GAIN: s.p1 = i32; break;
    case KW_PID_DER_GAIN: s.p2 = i32; break;
    case KW_PID_VEL_FF_GAIN: s.p3 = i32; break;
    case KW_PID_INT_GAIN: s.p4 = i32; break;
    case KW_PID_INT_MODE: s.flag = v != 0 ? 1 : 0; break;
    case KW_PID_ACCEL_FF_GAIN: s.p5 = i32; break;
    case KW_PID_N1: s.f[0] = static_cast<float>(f); break;
    case KW_PID_N2: s.f[1] = static_cast<float>(f); break;
    case KW_PID_D1: s.f[2] = static_cast<float>(f); break;
    default: s.f[3] = static_cast<float>(f); break;
    }
    return 0;
}

err_code_t reader_t::body_line(int id, const args_t& a)
{
    // The references are taken once for the current axis; a KW_AXIS line changes axis but returns
    // without using them again.
    mc_cfg_axis_t& ax = cfg->axes[axis];
    mc_cfg_motor_t& mo = cfg->motors[axis];
    if (id >= KW_PID_PROP_GAIN && id <= KW_PID_D2)
        return pid_line(id, a);
    switch (id) {
    // The current block is closed, with its defaults, before the new axis number is checked, so a
    // bad AXIS line leaves the previous axis finished.
    case KW_AXIS: {
        if (err_code_t err = end_axis())
            return err;
        return start_axis(a);
    }
    case KW_COPY: return copy_axis(a);
    case KW_AVOID_HI: return store_int(a, 1, 0x3FFF, &ax.avoid_hi);
    case KW_AVOID_LO: return store_int(a, 1, 0x3FFF, &ax.avoid_lo);
    case KW_CAN_CLOSED_LOOP: {
        long long v = 0;
        // Any 32-bit value is accepted but only its low byte is kept: 0x1FF stores 0xFF.
        if (err_code_t err = get_int(a, 0, 0, U32, &v))
            return err;
        cfg->can_closed_loop[axis] = static_cast<std::uint8_t>(v & 0xFF);
        return 0;
    }
    case KW_DIVISORS: return store_ints(a, 1, 4000, cfg->divisors);
    case KW_DRIVE_LOW: return store_int(a, 0, 3, &ax.drive_low);
    case KW_DRIVE_OFF: return store_int(a, 0, 3, &ax.drive_off);
    case KW_DRIVE_ON: return store_int(a, 0, 3, &ax.drive_on);
    case KW_DRIVE_REV: return store_bit(a, 1, MC_CFG_DRIVE_REV, &ax.rev_flags);
    case KW_DRIVE_VCC: return store_bit(a, 1, MC_CFG_DRIVE_VCC, &ax.rev_flags);
    case KW_ENC_REV: return store_bit(a, 1, MC_CFG_ENC_REV, &ax.rev_flags);
    case KW_PROG_REV: return store_bit(a, 1, MC_CFG_PROG_REV, &ax.rev_flags);
    case KW_MAN_REV: return store_bit(a, 1, MC_CFG_MAN_REV, &ax.rev_flags);
    case KW_GOT_AXIS: return store_bit(a, 1, MC_CFG_GOT_AXIS, &ax.flags);
    case KW_GOT_ENCODER: return store_bit(a, 1, MC_CFG_GOT_ENCODER, &ax.flags);
    case KW_GOT_LIMITS: return store_bit(a, 1, MC_CFG_GOT_LIMITS, &ax.flags);
    case KW_HOME_DIR: return store_bit(a, 1, MC_CFG_HOME_DIR, &ax.flags);
    case KW_LIMIT_POL: return store_bit(a, 1, MC_CFG_LIMIT_POL, &ax.flags);
    case KW_LIMIT_DELAY: return store_bits(a, 7, MC_CFG_LIMIT_DELAY_SHIFT, 3, &ax.flags);
    case KW_ENC_STEPS: {
        // The parallel tables map each unit word to its unit and its least allowed value, in the
        // same order.
        static constexpr const char* words[] = {"MICRONS", "MICROINCHES", "RATIO"};
        static constexpr unit_t units[] = {UNIT_MICRONS, UNIT_MICROINCHES, UNIT_RATIO};
        static constexpr double least[] = {0.05, 1.9685, 0.0};
        double v = 0;
        unit_t unit = UNIT_RATIO;
        if (!a.real(0, &v))
            return ERR_CORRUPT_DATA_FILE;
        if (err_code_t err = store_unit(a, words, units, 3, &unit))
            return err;
        // The value must be at least the unit's least value: 0.04 MICRONS is out of range, and a
        // RATIO value only needs to be at least 0. NaN fails this test as well.
        if (!(v >= least[unit == UNIT_MICRONS ? 0 : unit == UNIT_MICROINCHES ? 1 : 2]))
            return ERR_PARAM_OUT_OF_RANGE;
        cfg->enc_steps[axis] = static_cast<float>(v);
        enc_unit[axis] = unit;
        return 0;
    }
    case KW_PITCH_GEARRATIO: {
        static constexpr const char* words[] = {"REVS_PER_IN", "REVS_PER_MM", "RATIO"};
        static constexpr unit_t units[] = {UNIT_PER_INCH, UNIT_PER_MM, UNIT_RATIO};
        double v = 0;
        unit_t unit = UNIT_PER_INCH;
        if (!a.real(0, &v))
            return ERR_CORRUPT_DATA_FILE;
        if (err_code_t err = store_unit(a, words, units, 3, &unit))
            return err;
        // Stored as given; finish turns REVS_PER_MM into per inch by multiplying by 25.4, so 0.2
        // becomes 5.08.
        cfg->pitch[axis] = static_cast<float>(v);
        pitch_unit[axis] = unit;
        return 0;
    }
    case KW_HOME_TYPE: return store_int(a, 0, 6, &ax.home_type);
    case KW_HOME_LIMIT_POS: return store_real(a, -HUGE_VAL, HUGE_VAL, &cfg->home_limit_pos[axis]);
    case KW_HJOYSTICK: return store_ints(a, -1, 7, cfg->hjoystick);
    case KW_VJOYSTICK: return store_ints(a, -1, 7, cfg->vjoystick);
    case KW_RJOYSTICK: return store_ints(a, -1, 7, cfg->rjoystick);
    case KW_LJOYSTICK: return store_ints(a, -2, 7, cfg->ljoystick);
    case KW_LIMIT_LOC: return store_int(a, 100, 50000, &ax.limit_loc);
    case KW_MAN_ACCEL: return store_full(a, &mo.man_accel_full, &ax.man_accel, 0x7FFF);
    case KW_STOP_ACCEL: return store_full(a, &mo.stop_accel_full, &ax.stop_accel, 0x7FFF);
    case KW_PROG_ACCEL: return store_full(a, &mo.prog_accel_full, &ax.prog_accel, 0x7FFF);
    case KW_PROG_RATE: return store_full(a, &mo.prog_rate_full, &ax.prog_rate, 0x3FFF);
    case KW_HOME_ACCEL: return store_full(a, &mo.home_accel_full, &mo.home_accel, 0x7FFF);
    case KW_HOME_RATE: return store_full(a, &mo.home_rate_full, &mo.home_rate, 0x3FFF);
    case KW_MAN_RATE: return store_full(a, &mo.man_rate_full, &mo.man_rate, 0x3FFF);
    case KW_MAN_SS_RATE: return store_int(a, 1, 5000, &ax.man_ss_rate);
    case KW_PROG_SS_RATE: return store_int(a, 1, 5000, &ax.prog_ss_rate);
    case KW_MULT: return store_int(a, 2, 0x3FFF, &ax.mult);
    case KW_NAME: {
        if (a.size() < 1)
            return ERR_CORRUPT_DATA_FILE;
        // Only the first character of the word counts, and mc_cfg_check_axis_letter may change it
        // to upper case before it is stored.
        char letter = a.word(0)[0];
        if (!mc_cfg_check_axis_letter(&letter))
            return ERR_INVALID_PARAM;
        ax.label = letter;
        return 0;
    }
    case KW_PD_TIME: return store_int(a, 0, 255, &ax.pd_time);
    case KW_STEPS_PER_REV: return store_int(a, 200, 50000, &cfg->steps_per_rev[axis]);
    case KW_STICK_CROSS: return store_int(a, 0, 127, &ax.stick_cross);
    case KW_STICK_DEAD: return store_int(a, 0, 31, &ax.stick_dead);
    case KW_STICK_K: return store_int(a, 1, 3, &ax.stick_k);
    case KW_HOME_LOC: return store_int(a, 0, 0xFFFFFF, &ax.home_loc);
    case KW_Z_RANGE: return store_int(a, 0, 4, &cfg->z_range);
    case KW_FINE_RATE: return store_int(a, 1, 1600, &ax.fine_rate);
    case KW_BACKLASH: return store_int(a, 0, 1677721, &ax.backlash);
    case KW_TRAVEL: {
        double v[3];
        for (std::size_t i = 0; i < 3; ++i)
            if (!a.real(i, &v[i]))
                return ERR_CORRUPT_DATA_FILE;
        // Arguments 1 and 2 must be in order: 10 -5 5 is accepted, while 10 5 -5 is an invalid
        // parameter.
        if (v[1] > v[2])
            return ERR_INVALID_PARAM;
        cfg->travel[axis] = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
        return 0;
    }
    case KW_CONFIG: {
        long long major = 0, minor = 0;
        if (a.size() < 3)
            return ERR_CORRUPT_DATA_FILE;
        // Both numbers are checked before the name, so a bad number leaves the old name.
        if (err_code_t err = get_int(a, 1, 0, U16, &major))
            return err;
        if (err_code_t err = get_int(a, 2, 0, U16, &minor))
            return err;
        // The name has 15 characters and its terminator.
        if (a.word(0).size() >= MC_CFG_NAME_SIZE)
            return ERR_PARAM_OUT_OF_RANGE;
        // Zero-filling first leaves the name terminated after the copy, since its size is checked
        // to be below the buffer size.
        std::memset(cfg->name, 0, sizeof cfg->name);
        std::memcpy(cfg->name, a.word(0).data(), a.word(0).size());
        cfg->major = static_cast<std::uint16_t>(major);
        cfg->minor = static_cast<std::uint16_t>(minor);
        return 0;
    }
    case KW_VERSION: return store_int(a, -0x8000, 0x7FFF, &ax.version);
    case KW_JOYSTICK: {
        static constexpr const char* words[] = {"LEFT_H", "LEFT_V", "RIGHT_H", "RIGHT_V", "RIGHT_R"};
        if (a.size() < 1)
            return ERR_CORRUPT_DATA_FILE;
        std::string w = mc_cfg_upper(a.word(0));
        // The joystick's index in words, 0 for LEFT_H up to 4 for RIGHT_R, is stored; the word
        // matches without regard to case.
        for (std::uint8_t i = 0; i < 5; ++i)
            if (w == words[i]) {
                ax.joystick = i;
                return 0;
            }
        return ERR_INVALID_PARAM;
    }
    case KW_AVG_CURR: return store_real(a, -HUGE_VAL, HUGE_VAL, &mo.avg_curr);
    case KW_PEAK_CURR: return store_real(a, -HUGE_VAL, HUGE_VAL, &mo.peak_curr);
    case KW_MOTOR_MODE: return store_bit(a, U16, MC_CFG_MOTOR_MODE, &mo.motor_flags);
    case KW_MOTOR_TYPE: return store_bit(a, U16, MC_CFG_MOTOR_TYPE, &mo.motor_flags);
    case KW_ROTARY_STAGE: return store_bit(a, U16, MC_CFG_ROTARY_STAGE, &mo.stage_flags);
    case KW_ANGLE_STAGE: return store_bit(a, U16, MC_CFG_ANGLE_STAGE, &mo.stage_flags);
    case KW_MS_ENABLED: return store_bit(a, U16, MC_CFG_MS_ENABLED, &cfg->ms_flags);
    case KW_MS_AUTOSTART: return store_bit(a, U16, MC_CFG_MS_AUTOSTART, &cfg->ms_flags);
    case KW_ZT8_DISABLE: return store_flag(a, U16, &cfg->zt8_disable);
    case KW_EIB_DISABLE: return store_flag(a, U16, &cfg->eib_disable);
    case KW_PARK_AIR_STAGE: return store_flag(a, U16, &mo.park_air_stage);
    case KW_PARK_STAGE_ENABLED: return store_flag(a, U16, &cfg->park_stage_enabled);
    case KW_AF_ENABLED: return store_flag(a, U16, &cfg->af_enabled);
    case KW_SCLK_TYPE: return store_int(a, 0, 7, &cfg->sclk_type);
    case KW_Z_ENC_TYPE: return store_int(a, 0, 3, &cfg->z_enc_type);
    case KW_AXIS_GROUP: return store_int(a, 1, 8, &mo.axis_group);
    case KW_HOME_ZERO: return store_int(a, I32_MIN, I32_MAX, &mo.home_zero);
    case KW_HBDMI: {
        if (a.size() < 1)
            return ERR_CORRUPT_DATA_FILE;
        std::string w = mc_cfg_upper(a.word(0));
        // Only X or Y may come first; the number after it, within 0..U16, is stored as 0 or 1 in
        // the matching field.
        if (w != "X" && w != "Y")
            return ERR_CORRUPT_DATA_FILE;
        long long v = 0;
        if (err_code_t err = get_int(a, 1, 0, U16, &v))
            return err;
        (w == "X" ? cfg->hbdmi_x : cfg->hbdmi_y) = v != 0 ? 1 : 0;
        return 0;
    }
    case KW_MICROSTEP: return store_int(a, 0, U16, &mo.microstep);
    case KW_MOTOR_NUM: {
        long long n = 0;
        if (err_code_t err = get_int(a, 0, 1, 8, &n))
            return err;
        mo.motor_num = static_cast<std::uint16_t>(n);
        // Addresses are derived only while still unset, so explicit address lines placed before
        // MOTOR_NUM win, and ones after it overwrite. Motor 1 gives 0xC004 as the command output
        // address and 0xC001 as the commutation position address.
        if (mo.command_output_address == MC_CFG_NO_COMMAND_OUTPUT_ADDRESS)
            mo.command_output_address = static_cast<std::uint32_t>(0xBFFC + 8 * n);
        if (mo.commutation_pos_addr == MC_CFG_NO_COMMUTATION_POS_ADDR)
            mo.commutation_pos_addr = static_cast<std::uint32_t>(0xBFF9 + 8 * n);
        return 0;
    }
    case KW_PMAC_BOARD: return store_int(a, 0, U16, &mo.pmac_board);
    case KW_ZSTOP_DIR: {
        long long v = 0;
        if (err_code_t err = get_int(a, 0, I32_MIN, I32_MAX, &v))
            return err;
        cfg->zstop_dir = static_cast<std::int16_t>(v);
        return 0;
    }
    case KW_ENC_DECODE: return store_int(a, 0, 8, &mo.enc_decode);
    case KW_FOLLOW_WARN: return store_int(a, 0, U32, &mo.follow_warn);
    case KW_FOLLOW_ERROR: return store_int(a, 0, U32, &mo.follow_error);
    case KW_AXIS_COMP:
        if (a.size() < 1)
            return ERR_CORRUPT_DATA_FILE;
        return store_text(a.word(0), &cfg->axis_comp[axis]);
    case KW_ENC_AXIS_NUM: return store_int(a, 0, 7, &mo.enc_axis_num);
    case KW_GOT_DRIVER: return store_int(a, 0, 1, &mo.got_driver);
    case KW_PD_PERCENT: return store_int(a, 0, 100, &mo.pd_percent);
    case KW_IN_POS_COUNT: return store_int(a, 1, 1000, &cfg->in_pos_count);
    case KW_MAX_PHASE_FREQ: return store_int(a, 0, 65535, &cfg->max_phase_freq);
    case KW_PHASE_CLOCK_FREQ: return store_bits(a, 15, 0, 4, &cfg->clock_freq);
    case KW_SERVO_CLOCK_FREQ: return store_bits(a, 15, 4, 4, &cfg->clock_freq);
    case KW_HW_CLOCK_CTRL_1_4: return store_int(a, 0, 4095, &cfg->hw_clock_ctrl[0]);
    case KW_HW_CLOCK_CTRL_5_8: return store_int(a, 0, 4095, &cfg->hw_clock_ctrl[1]);
    case KW_DAC_STROBE_WORD_1_4: return store_int(a, 0, 0xFFFFFF, &cfg->dac_strobe_word[0]);
    case KW_DAC_STROBE_WORD_5_8: return store_int(a, 0, 0xFFFFFF, &cfg->dac_strobe_word[1]);
    case KW_ENC_GATED_INDEX_SELECT: return store_bit(a, 1, MC_CFG_ENC_GATED_INDEX_SELECT, &mo.comm_flags);
    case KW_ENC_INDEX_GATE_STATE: return store_bit(a, 1, MC_CFG_ENC_INDEX_GATE_STATE, &mo.comm_flags);
    case KW_OUTPUT_MODE_SELECT: return store_bits(a, 3, MC_CFG_OUTPUT_MODE_SELECT_SHIFT, 3, &mo.comm_flags);
    case KW_OUTPUT_INVERT_CTRL: return store_bits(a, 3, MC_CFG_OUTPUT_INVERT_CTRL_SHIFT, 3, &mo.comm_flags);
    case KW_COMMUTATION_ENABLE: return store_bit(a, 1, MC_CFG_COMMUTATION_ENABLE, &mo.comm_flags);
    case KW_POWER_UP_MODE: return store_bits(a, 3, MC_CFG_POWER_UP_MODE_SHIFT, 3, &mo.comm_flags);
    case KW_DEADBAND_GAIN_FACTOR: return store_int(a, -32768, 32767, &mo.deadband_gain_factor);
    case KW_DEADBAND_SIZE: {
        double v = 0;
        // The size is stored in sixteenths and the fraction is truncated: 2.5 becomes 40, and the
        // upper bound 2047.9375 becomes 32767.
        if (err_code_t err = get_real(a, 0, 0.0, 2047.9375, &v))
            return err;
        mo.deadband_size = static_cast<std::uint16_t>(v * 16.0);
        return 0;
    }
    case KW_COMMAND_OUTPUT_ADDRESS: return store_int(a, 0, 0xFFFFFF, &mo.command_output_address);
    case KW_FIRST_PHASE_OFFSET: return store_int(a, -32768, 32767, &mo.first_phase_offset);
    case KW_SECOND_PHASE_OFFSET: return store_int(a, -32768, 32767, &mo.second_phase_offset);
    case KW_NUM_COMMUTATION_CYCLES: return store_int(a, 0, 255, &mo.num_commutation_cycles);
    case KW_ENC_CTS_PER_COMMUTATION_CYCLES:
        return store_int(a, 0, 0x7FFFFF, &mo.enc_cts_per_commutation_cycles);
    case KW_COMMUTATION_PHASE_ANGLE: return store_int(a, 0, 359, &mo.commutation_phase_angle);
    case KW_POWER_ON_PHASE_POS_ADDR: return store_int(a, 0, 0xFFFFFF, &mo.power_on_phase_pos_addr);
    case KW_COMMUTATION_POS_ADDR: return store_int(a, 0, 0xFFFF, &mo.commutation_pos_addr);
    case KW_PARK_DELAY: return store_real(a, 0.0, 5000.0, &mo.park_delay);
    case KW_AF_SCALAR: {
        long long v = 0;
        if (err_code_t err = get_int(a, 0, I32_MIN, I32_MAX, &v))
            return err;
        // Zero is rejected while any other signed 32-bit value is accepted.
        if (v == 0)
            return ERR_PARAM_OUT_OF_RANGE;
        cfg->af_scalar = static_cast<std::int32_t>(v);
        return 0;
    }
    case KW_AF_ALLOWABLE_ERROR: return store_int(a, 0, U16, &cfg->af_allowable_error);
    case KW_AF_AVERAGES: return store_int(a, 1, 1000, &cfg->af_averages);
    case KW_AF_MAXDELTA: return store_int(a, 0, 4095, &cfg->af_maxdelta);
    // Keywords known to the table but not valid inside an axis block end up here.
    default: return ERR_CORRUPT_DATA_FILE;
    }
}

err_code_t reader_t::end_axis()
{
    // Called on each AXIS line and once more by finish for the last block. The label at this
    // point, set by NAME, COPY or the defaults, picks the default system's per-axis entry.
    finished[axis] = true;
    int index = sys_axis_index(cfg->axes[axis].label);
    if (defaults == nullptr || index < 0)
        return 0;
    // PID values from the system record replace the axis's only when the block gave none, whether
    // directly or by COPY.
    if (!pid_given[axis] && defaults->pidVals[index] != nullptr)
        cfg->pid[axis] = *defaults->pidVals[index];
    // Compensation text is copied from the system record only when the block set none.
    if (cfg->axis_comp[axis] == nullptr && defaults->axisComp[index] != nullptr)
        return store_text(defaults->axisComp[index], &cfg->axis_comp[axis]);
    return 0;
}

err_code_t reader_t::finish()
{
    // The last block has no following AXIS line, so it is closed here before any axis is checked.
    if (err_code_t err = end_axis())
        return err;
    for (int i = 0; i < MC_N_AXES; ++i) {
        if (!finished[i])
            continue;
        const mc_cfg_axis_t& ax = cfg->axes[i];
        // P and R labels are tilt axes: they may not have both an axis and an encoder, and they
        // may not use home type 3.
        const bool tilt = ax.label == 'P' || ax.label == 'R';
        const bool limits = (ax.flags & MC_CFG_GOT_LIMITS) != 0;
        if ((ax.flags & MC_CFG_GOT_AXIS) && (ax.flags & MC_CFG_GOT_ENCODER) && tilt)
            return ERR_CORRUPT_DATA_FILE;
        // Home types 1 and 2 need limits, type 4 forbids them, and type 3 needs them unless the
        // motor has no driver.
        switch (ax.home_type) {
        case 1:
        case 2:
            if (!limits)
                return ERR_CORRUPT_DATA_FILE;
            break;
        case 3:
            if (tilt || (!limits && cfg->motors[i].got_driver != 0))
                return ERR_CORRUPT_DATA_FILE;
            break;
        case 4:
            if (limits)
                return ERR_CORRUPT_DATA_FILE;
            break;
        default:
            break;
        }
        if (pitch_unit[i] == UNIT_PER_MM)
            cfg->pitch[i] *= 25.4f;
        const std::uint8_t enc = cfg->motors[i].enc_axis_num;
        // An encoder axis number must name a finished axis whose home type is neither 0 nor 5.
        if (enc != MC_CFG_NO_ENC_AXIS &&
            (enc >= MC_N_AXES || !finished[enc] || cfg->axes[enc].home_type == 0 || cfg->axes[enc].home_type == 5))
            return ERR_CORRUPT_DATA_FILE;
    }
    // The group values are copied first because the loop below rewrites them; comparing against
    // already rewritten entries would miss matches.
    std::uint16_t groups[MC_CFG_N_MOTORS];
    for (int i = 0; i < MC_CFG_N_MOTORS; ++i)
        groups[i] = cfg->motors[i].axis_group;
    // Each motor's group becomes the 1-based index of the first motor with the same original
    // value. Groups 2, 5, 2, 0xFFFF, 0xFFFF become 1, 2, 1, 4, 4, so motors left unassigned share
    // one group.
    for (int i = 0; i < MC_CFG_N_MOTORS; ++i)
        for (int j = 0; j <= i; ++j)
            if (groups[j] == groups[i]) {
                cfg->motors[i].axis_group = static_cast<std::uint16_t>(j + 1);
                break;
            }
    return 0;
}

// The record whose PID and compensation settings are the axes' defaults;
// its calibration file is read first when it has none.
err_code_t default_system(sysinfo_t** si)
{
    int count = 0;
    int index = 0;
    // Any failure or out-of-range index from the search falls back to system 0.
    if (sb_find_systems(&count, &index) != 0 || index < 0 || index >= SYS_MAX_SYSTEMS)
        index = 0;
    *si = &sysinfo[index];
    // A record without a calibration file path has its calibration read now, and the result of
    // that read is returned.
    if ((*si)->calFilePath == nullptr)
        return sb_readCal(index, nullptr);
    return 0;
}

// Closes the file on every return path of mc_read_config_file, early ones included.
struct file_closer {
    std::FILE* f;
    ~file_closer()
    {
        if (f != nullptr)
            std::fclose(f);
    }
};

err_code_t read_lines(reader_t& r, line_reader& lines)
{
    std::string text;
    // Preamble: up to the first AXIS line.
    for (;;) {
        // The counter is raised before each read, so error messages name the line being read.
        ++r.line;
        if (!lines.next(&text))
            return ERR_PREMATURE_EOF;
        std::vector<std::string> words = mc_cfg_words(text);
        if (words.empty())
            continue;
        // Preamble lines before the first AXIS line are skipped whatever their words are; a file
        // that ends here has no axis at all.
        if (mc_cfg_find_keyword(words[0].data()) == KW_AXIS) {
            words.erase(words.begin());
            if (err_code_t err = r.start_axis(args_t(std::move(words))))
                return err;
            break;
        }
    }
    for (;;) {
        ++r.line;
        if (!lines.next(&text))
            return r.finish();
        std::vector<std::string> words = mc_cfg_words(text);
        int id = words.empty() ? MC_KW_BLANK : mc_cfg_find_keyword(words[0].data());
        // A blank line ends the configuration just as the end of the file does, and nothing after
        // it is read.
        if (id == MC_KW_BLANK)
            return r.finish();
        if (id == MC_KW_UNKNOWN)
            return ERR_CORRUPT_DATA_FILE;
        // Comments, encoder table words other than ENC_TABLE, and the joystick position names are
        // passed over inside an axis block.
        if (id == MC_KW_COMMENT || (id >= KW_ENC_FIRST_WORD && id <= KW_ENC_LAST_WORD && id != KW_ENC_TABLE) ||
            id == KW_LEFT_H || id == KW_LEFT_V || id == KW_RIGHT_H || id == KW_RIGHT_V || id == KW_RIGHT_R)
            continue;
        if (id == KW_ENC_TABLE) {
            if (r.enc_count >= MC_CFG_ENC_ENTRIES) {
                gl_PrintHook("Too many encoder table entries.\n");
                return ERR_CORRUPT_DATA_FILE;
            }
            // The arguments follow the keyword as the line has it.
            const std::size_t start = text.find_first_not_of(" \t\v\f");
            const std::size_t at = std::min(text.size(), text.find_first_of(" \t\v\f", start));
            mc_enc_entry_t& e = r.cfg->enc_table[r.enc_count];
            // Entries are numbered from 1, and the count rises before parsing, so a failed entry
            // still counts.
            e.number = r.enc_count + 1;
            ++r.enc_count;
            if (err_code_t err = mc_cfg_parse_enc_entry(&e, text.c_str() + at))
                return err;
            // The entry after the last one read gets type 0.
            r.cfg->enc_table[r.enc_count].type = 0;
            continue;
        }
        words.erase(words.begin());
        if (err_code_t err = r.body_line(id, args_t(std::move(words))))
            return err;
    }
}

} // namespace

void mc_config_defaults(mc_config_t* cfg)
{
    // Everything starts at zero; the steps below set only the non-zero defaults.
    std::memset(cfg, 0, sizeof *cfg);
    for (int i = 0; i < MC_N_AXES; ++i) {
        default_axis(&cfg->axes[i], i);
        // FLT_MAX stands for no home limit position until a HOME_LIMIT_POS line gives one.
        cfg->home_limit_pos[i] = FLT_MAX;
    }
    for (int i = 0; i < MC_CFG_N_MOTORS; ++i)
        default_motor(&cfg->motors[i], i);
    std::strcpy(cfg->name, "default");
    const std::uint16_t divisors[] = {167, 12, 1, 0};
    std::memcpy(cfg->divisors, divisors, sizeof divisors);
    cfg->z_range = 4;
    cfg->in_pos_count = 1;
    cfg->af_scalar = 1;
    cfg->af_averages = 1;
    cfg->af_maxdelta = 820;
    cfg->zstop_dir = 1;
    // Each horizontal, vertical and rotary table gets three entries of -1, and the l table gets
    // two.
    for (std::int8_t* j : {cfg->hjoystick, cfg->vjoystick, cfg->rjoystick})
        std::memset(j, -1, 3);
    std::memset(cfg->ljoystick, -1, 2);
    cfg->max_phase_freq = 6527;
    cfg->clock_freq = 3 << 4;
    cfg->hw_clock_ctrl[0] = cfg->hw_clock_ctrl[1] = 2258;
    cfg->dac_strobe_word[0] = cfg->dac_strobe_word[1] = 0x7FFFC0;
    // Both PID sets of every axis start with p1 700 and p3 15050; all other gains stay zero.
    for (pid_vals_t& p : cfg->pid)
        for (pid_set_t* s : {&p.fast, &p.slow}) {
            s->p1 = 700;
            s->p3 = 15050;
        }
    // The first eight entries are type 3, each with one word whose address steps by 8: entry 1
    // uses 0xC0C000 and entry 2 uses 0xC0C008. The remaining entries are type 0 with word1 0.
    for (int n = 1; n <= MC_CFG_ENC_ENTRIES; ++n) {
        mc_enc_entry_t& e = cfg->enc_table[n - 1];
        e.number = n;
        e.words = 1;
        e.type = n <= 8 ? 3 : 0;
        e.word1 = n <= 8 ? 0xC0C000 + 8 * (n - 1) : 0;
    }
}

void mc_config_free(mc_config_t* cfg)
{
    // Each pointer is nulled after it is freed, so a second call finds only nulls and frees
    // nothing.
    for (char*& name : cfg->axis_comp) {
        if (name != nullptr)
            gl_FreeHook(name);
        name = nullptr;
    }
}

// Axes the file never names keep whatever cfg already holds, so cfg must start in a usable state,
// such as the one mc_config_defaults leaves. Its axis_comp pointers are freed when a file line
// replaces them.
err_code_t mc_read_config_file(const char* path, mc_config_t* cfg)
{
    reader_t r{cfg, nullptr};
    err_code_t err = default_system(&r.defaults);
    if (err == 0) {
        file_closer file{path != nullptr ? std::fopen(path, "rb") : nullptr};
        if (file.f == nullptr) {
            gl_PrintHook("-***- ERROR: Can't open file %s -***-\n", path != nullptr ? path : "(null)");
            return ERR_CANT_OPEN_FILE;
        }
        // The reader's own start state: the joysticks as the file leaves them.
        std::memset(cfg->hjoystick, -1, 3);
        std::memset(cfg->vjoystick, -1, 3);
        std::memset(cfg->rjoystick, -1, 3);
        cfg->ljoystick[0] = -1;
        // The file starts from this state rather than from mc_config_defaults', which leaves the
        // second l entry at -1.
        cfg->ljoystick[1] = 2;
        line_reader lines(file.f);
        err = read_lines(r, lines);
    }
    if (err != 0)
        gl_PrintHook("-***- %s in Line %d of configuration file -***-\n", err_name(err), r.line);
    return err;
}

bool mc_cfg_check_axis_letter(char* letter)
{
    // Lowercase a, b and r are accepted as they are; every other letter is turned to upper case
    // before the test, so x is accepted as X. A rejected letter may still have been changed, q
    // becoming Q for example.
    if (*letter == 'a' || *letter == 'b' || *letter == 'r')
        return true;
    *letter = static_cast<char>(std::toupper(static_cast<unsigned char>(*letter)));
    // A letter of 0 is rejected first because strchr would match the string's terminator.
    return *letter != 0 && std::strchr("ABPRTXYZ", *letter) != nullptr;
}
