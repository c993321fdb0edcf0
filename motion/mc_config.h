// The motion configuration file of the Sarno and PMAC controllers: the
// configuration record it is read into, its defaults, the reader and the
// pieces of it that are useful on their own (keyword table, encoder-table
// entries, axis letters).
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "config/sysinfo.h"
#include "motion/mc_info.h"

// Axis block `flags`.
constexpr std::uint8_t MC_CFG_GOT_AXIS = 0x01;
constexpr std::uint8_t MC_CFG_GOT_ENCODER = 0x02;
constexpr std::uint8_t MC_CFG_GOT_LIMITS = 0x04;
constexpr int MC_CFG_LIMIT_DELAY_SHIFT = 3; // 3 bits
constexpr std::uint8_t MC_CFG_LIMIT_DELAY_MASK = 0x38;
constexpr std::uint8_t MC_CFG_LIMIT_POL = 0x40;
constexpr std::uint8_t MC_CFG_HOME_DIR = 0x80;
// Axis block `rev_flags`.
constexpr std::uint8_t MC_CFG_DRIVE_VCC = 0x01;
constexpr std::uint8_t MC_CFG_DRIVE_REV = 0x02;
constexpr std::uint8_t MC_CFG_PROG_REV = 0x04;
constexpr std::uint8_t MC_CFG_MAN_REV = 0x08;
constexpr std::uint8_t MC_CFG_ENC_REV = 0x10;
// Motor block `motor_flags`, `stage_flags`.
constexpr std::uint8_t MC_CFG_MOTOR_MODE = 0x01;
constexpr std::uint8_t MC_CFG_MOTOR_TYPE = 0x02;
constexpr std::uint8_t MC_CFG_ROTARY_STAGE = 0x01;
constexpr std::uint8_t MC_CFG_ANGLE_STAGE = 0x02;
// Motor block `comm_flags`.
constexpr std::uint16_t MC_CFG_ENC_GATED_INDEX_SELECT = 0x0001;
constexpr std::uint16_t MC_CFG_ENC_INDEX_GATE_STATE = 0x0002;
constexpr int MC_CFG_OUTPUT_MODE_SELECT_SHIFT = 2; // 3 bits
constexpr int MC_CFG_OUTPUT_INVERT_CTRL_SHIFT = 5; // 3 bits
constexpr std::uint16_t MC_CFG_COMMUTATION_ENABLE = 0x0100;
constexpr int MC_CFG_POWER_UP_MODE_SHIFT = 9; // 3 bits
// `ms_flags`.
constexpr std::uint8_t MC_CFG_MS_ENABLED = 0x01;
constexpr std::uint8_t MC_CFG_MS_AUTOSTART = 0x02;
// Motor addresses that say "not set".
constexpr std::uint32_t MC_CFG_NO_COMMAND_OUTPUT_ADDRESS = 0x1000000;
constexpr std::uint32_t MC_CFG_NO_COMMUTATION_POS_ADDR = 0x10000;
constexpr std::uint8_t MC_CFG_NO_ENC_AXIS = 0xFF;
constexpr std::uint8_t MC_CFG_NO_JOYSTICK = 0xFF;
constexpr int MC_CFG_ENC_ENTRIES = 16;
constexpr int MC_CFG_N_MOTORS = 8;

struct mc_cfg_axis_t {
    std::uint8_t flags;
    std::uint8_t rev_flags;
    std::uint8_t home_type;
    std::uint8_t drive_on;
    std::uint8_t drive_low;
    std::uint8_t drive_off;
    std::uint8_t stick_dead;
    std::uint8_t stick_cross;
    std::uint8_t stick_k;
    std::uint16_t man_ss_rate;
    std::uint16_t man_accel;
    std::uint16_t avoid_lo;
    std::uint16_t avoid_hi;
    std::uint16_t prog_ss_rate;
    std::uint16_t prog_rate;
    std::uint16_t prog_accel;
    std::uint16_t fine_rate;
    std::uint16_t stop_accel;
    std::uint16_t mult;
    std::uint32_t home_loc;
    std::uint32_t backlash;
    std::uint8_t pd_time;
    char label; // 0: none
    std::int16_t version;
    std::uint8_t joystick; // MC_CFG_NO_JOYSTICK: none
    std::uint32_t limit_loc;
};

struct mc_cfg_motor_t {
    float avg_curr;
    float peak_curr;
    std::uint16_t microstep;
    std::uint16_t man_rate;
    std::uint8_t motor_flags;
    std::uint16_t axis_group;
    std::int32_t home_zero;
    std::uint16_t motor_num;
    std::uint16_t pmac_board;
    std::uint8_t stage_flags;
    std::uint32_t follow_warn;
    std::uint32_t follow_error;
    std::uint8_t enc_decode;
    std::uint8_t enc_axis_num;
    std::uint8_t got_driver;
    std::uint16_t home_rate;
    std::uint16_t home_accel;
    std::uint8_t pd_percent;
    std::uint16_t comm_flags;
    std::int16_t deadband_gain_factor;
    std::uint16_t deadband_size; // sixteenths
    std::uint32_t command_output_address;
    std::int16_t first_phase_offset;
    std::int16_t second_phase_offset;
    std::uint8_t num_commutation_cycles;
    std::uint32_t enc_cts_per_commutation_cycles;
    std::uint16_t commutation_phase_angle;
    std::uint32_t power_on_phase_pos_addr;
    std::uint32_t commutation_pos_addr;
    std::uint8_t park_air_stage;
    float park_delay;
    std::uint32_t home_accel_full;
    std::uint32_t home_rate_full;
    std::uint32_t man_accel_full;
    std::uint32_t man_rate_full;
    std::uint32_t prog_accel_full;
    std::uint32_t prog_rate_full;
    std::uint32_t stop_accel_full;
};

// One entry of the PMAC encoder conversion table (24 bytes).
struct mc_enc_entry_t {
    std::int32_t number; // 1..16
    std::int32_t type;   // 0: end of the table
    std::int32_t words;
    std::int32_t word1;
    std::int32_t word2;
    std::int32_t word3;
};
static_assert(sizeof(mc_enc_entry_t) == 24);

struct mc_cfg_travel_t {
    float zero;
    float min;
    float max;
};

struct mc_config_t {
    mc_cfg_axis_t axes[MC_N_AXES];
    std::uint16_t steps_per_rev[MC_N_AXES];
    float pitch[MC_N_AXES]; // revolutions per inch after the read
    float enc_steps[MC_N_AXES];
    mc_cfg_travel_t travel[MC_N_AXES];
    std::uint8_t can_closed_loop[MC_N_AXES];
    float home_limit_pos[MC_N_AXES];
    std::int8_t hjoystick[3];
    std::int8_t vjoystick[3];
    std::int8_t ljoystick[2];
    char name[MC_CFG_NAME_SIZE];
    std::uint16_t major;
    std::uint16_t minor;
    std::uint16_t divisors[4];
    std::uint16_t z_range;
    mc_cfg_motor_t motors[MC_CFG_N_MOTORS];
    std::uint16_t max_phase_freq;
    std::uint8_t clock_freq; // low nibble PHASE_CLOCK_FREQ, high SERVO_CLOCK_FREQ
    std::uint16_t hw_clock_ctrl[2];
    std::uint32_t dac_strobe_word[2];
    pid_vals_t pid[MC_N_AXES];
    std::int8_t rjoystick[3];
    std::uint8_t zt8_disable;
    std::uint8_t sclk_type;
    std::uint8_t z_enc_type;
    std::uint8_t hbdmi_x;
    std::uint8_t hbdmi_y;
    std::uint8_t eib_disable;
    std::int16_t zstop_dir;
    char* axis_comp[MC_N_AXES]; // owned, through the allocation hooks
    mc_enc_entry_t enc_table[MC_CFG_ENC_ENTRIES + 1];
    std::uint16_t in_pos_count;
    std::uint8_t ms_flags;
    std::int32_t af_scalar;
    std::uint16_t af_allowable_error;
    std::uint8_t park_stage_enabled;
    std::uint8_t af_enabled;
    std::uint16_t af_averages;
    std::uint16_t af_maxdelta;
};

// Keyword ids with a meaning of their own.
constexpr int MC_KW_BLANK = 0;
constexpr int MC_KW_UNKNOWN = 1;
constexpr int MC_KW_COMMENT = 6;

struct mc_cfg_keyword_t {
    const char* text;
    int id;
};
// The keyword table, sorted byte-wise by text.
extern const mc_cfg_keyword_t mc_cfg_keywords[];
extern const int mc_cfg_keyword_count;

// Fills every default, the default encoder table included. The record must
// own no axis compensation names (mc_config_free first).
void mc_config_defaults(mc_config_t* cfg);
// Frees the axis compensation names the record owns.
void mc_config_free(mc_config_t* cfg);
// Reads the file into a record that holds the defaults; prints its own
// messages (the line message for every failure after the open).
err_code_t mc_read_config_file(const char* path, mc_config_t* cfg);
// MC_KW_BLANK for an empty word or one beginning with a line end,
// MC_KW_COMMENT for one beginning with '#'; otherwise the word is
// upper-cased in place and looked up (MC_KW_UNKNOWN when absent).
int mc_cfg_find_keyword(char* word);
// The first keyword text with that id, or null.
const char* mc_cfg_keyword_name(int id);
// Parses the arguments of an ENC_TABLE line into an entry whose `number`
// is set; prints its own messages.
err_code_t mc_cfg_parse_enc_entry(mc_enc_entry_t* entry, const char* text);
// a, b and r stay as they are; any other letter is upper-cased in place and
// accepted when it is A, B, P, R, T, X, Y or Z.
bool mc_cfg_check_axis_letter(char* letter);
