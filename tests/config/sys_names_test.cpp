/*
 * Checks the enum-to-name lookups in each name table. For every table it checks the first and last
 * rows and that any index outside 0..rows-1 gives back row 0's text. It also checks a few middle
 * rows and the terminator of the light-level mode array.
 */
#include "config/sys_names.h"

#include <gtest/gtest.h>

namespace {

// rows is the table's count macro. first is both row 0's text and the text returned for any
// out-of-range index.
struct Table {
    const char* table;
    const char* (*name)(int);
    int rows;
    const char* first;
    const char* last;
};

TEST(SysNames, BothEndsOfEveryTableAndRowZeroOutside)
{
    const Table tables[] = {
        {"system types", sb_system_type_name, SB_N_SYSTEM_TYPE_NAMES, "Unknown", "TH52P"},
        {"boards", sb_board_type_name, SB_N_BOARD_TYPE_NAMES, "None", "NOTNEEDED"},
        {"cameras", sb_camera_type_name, SB_N_CAMERA_TYPE_NAMES, "Unknown", "A504K"},
        {"frame grabbers", sb_fg_type_name, SB_N_FG_TYPE_NAMES, "None", "PC2Vision"},
        {"lights", sb_light_type_name, SB_N_LIGHT_TYPE_NAMES, "Unknown", "LED"},
        {"position instruments", sb_posinstr_name, SB_N_POSINSTR_NAMES, "None", "StepNet"},
        {"temperature sensors", sb_temp_sensor_name, SB_N_TEMP_SENSOR_NAMES, "None", "Euro2216e"},
        {"light-level instruments", sb_llc_instr_name, SB_N_LLC_INSTR_NAMES, "None", "PARDO"},
        {"camera alignments", sb_camera_align_name, SB_N_CAMERA_ALIGN_NAMES, "Default", "TopLeft"},
        {"light-level modes", sb_llc_mode_name, SB_N_LLC_MODE_NAMES, "Manual", "Knob"},
    };
    for (const Table& t : tables) {
        SCOPED_TRACE(t.table);
        EXPECT_STREQ(t.name(0), t.first);
        EXPECT_STREQ(t.name(t.rows - 1), t.last);
        // rows and rows + 1 sit just past the end and -1 sits just before it. INT_MIN and INT_MAX
        // check that the bound test cannot overflow.
        for (int outside : {t.rows, t.rows + 1, -1, -2147483647 - 1, 2147483647})
            EXPECT_STREQ(t.name(outside), t.first) << outside;
    }
}

TEST(SysNames, RowsInTheMiddle)
{
    struct Row {
        const char* (*name)(int);
        int value;
        const char* text;
    };
    // Each row pairs a lookup with an index from inside its table and the text that index must
    // give.
    const Row rows[] = {
        {sb_system_type_name, 12, "RellonKLUWO"}, {sb_system_type_name, 23, "KlvCan"},
        {sb_system_type_name, 30, "RHW_CAN"},     {sb_system_type_name, 33, "KEZ_CAN"},
        {sb_board_type_name, 8, "CAN"},           {sb_camera_type_name, 10, "INFRACAMA"},
        {sb_camera_type_name, 20, "ADIMEC1000"},  {sb_fg_type_name, 8, "CameraLink"},
        {sb_light_type_name, 1, "HeNe"},          {sb_posinstr_name, 11, "Renishaw_StepNet"},
        {sb_llc_instr_name, 2, "KRV55_B"},        {sb_camera_align_name, 1, "Center"},
        {sb_llc_mode_name, 2, "AutoHi"},
    };
    for (const Row& r : rows)
        EXPECT_STREQ(r.name(r.value), r.text) << r.value;
    // Type 36 is a valid system without a name row.
    EXPECT_STREQ(sb_system_type_name(36), "Unknown");
    // The mode array holds one entry past the last name, and that entry is a null pointer.
    EXPECT_EQ(sb_llc_mode_names[SB_N_LLC_MODE_NAMES], nullptr);
}

} // namespace
