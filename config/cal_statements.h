// The statements of the system calibration file, applied to one record.
#pragma once

#include "config/cal_lexer.h"
#include "config/sysinfo.h"

// What one read has seen so far, for the completeness checks and the
// light-level defaults that follow the statements.
struct sb_read_state_t {
    sysinfo_t* si = nullptr;
    sb_stream_t* stream = nullptr;
    // The next place in the bad-pixel list.
    int nBadPixels = 0;
    bool versionGiven = false;
    bool commGiven = false;
    bool invertDataGiven = false;
    bool llcTargetGiven = false;
    bool wavelengthGiven = false;
    bool pifocGiven = false;
    bool badPixelListGiven = false;
    bool bpixFileGiven = false;
    bool llcRange1Given = false;
    bool llcRange2Given = false;
    bool wmCommGiven = false;
    bool wmMonOpdGiven = false;
    bool wmSysGainGiven = false;
    // A sub-record could not be created: the read ends at once.
    bool endRead = false;
};

// The light-level range that a read leaves in block 0 or 1 of a record when
// no LLC Range line gives it: false when the board sets none. forced tells
// that the board sets it even over a given range.
bool sb_llc_default_range(const sysinfo_t* si, int block, int range[2], bool* forced);

// The wavelengths that a Light line starts from, by system type and board,
// before its own entries are stored over them.
void sb_light_presets(int system_type, int board, sys_wavelength_t (&w)[SYS_MAX_WAVELENGTHS]);

// Reads the arguments of the statement that the vocabulary entry starts and
// stores them. 0, or the statement's error after its message.
err_code_t sb_read_statement(sb_read_state_t* st, int entry);
