/*
 * Reads a calibration file, or one statement text, into a sysinfo record. A file read resets the
 * record and runs every statement through sb_read_statement. Only when no message was printed does
 * it check that the system's required settings were given, then it fills defaulted LLC ranges and
 * takes back motorized settings the hardware cannot have. A statement text adds to the record
 * without a reset and stops after its first statement. Messages go through the lexer's read
 * messages, begun per read so that their heading names the file or the text.
 */
#include <cstdio>
#include <cstring>
#include <string>

#include "base/directories.h"
#include "base/files.h"
#include "base/one_of.h"
#include "config/cal_file.h"
#include "config/cal_statements.h"
#include "config/sys_caps.h"
#include "platform/files.h"

namespace {

// Closes the file on every return path of read_file.
struct file_closer {
    std::FILE* f;
    ~file_closer()
    {
        if (f != nullptr)
            std::fclose(f);
    }
};

err_code_t incomplete(const char* message)
{
    sb_read_error("%s", message);
    return ERR_SB_CALFILE_INCOMPLETE;
}

// The checks of a whole file; the first that fails is the result.
err_code_t check_complete(const sb_read_state_t& st)
{
    const sysinfo_t* si = st.si;
    int type = si->systemType;
    int board = si->instrBdType;
    // The order of these checks decides which single message is printed when several settings are
    // missing.
    if (type == 0)
        return incomplete("Missing system type info.");
    if (!st.versionGiven)
        return incomplete("Missing frame grabber and instrument board Version info.");
    if (!u_one_of(board, {INSTR_BD_NONE, INSTR_BD_PARDO, INSTR_BD_NOTNEEDED}) && !st.commGiven)
        return incomplete("Missing InstrComm info.");
    if (u_one_of(type, {SYS_TYPE_PARDO, SYS_TYPE_WGA, SYS_TYPE_VESKLO}) && !st.invertDataGiven)
        return incomplete("Missing InvertData info.");
    // A missing MotionCtrl or system gain only prints a line; the read still succeeds.
    if (type == SYS_TYPE_WGA && si->motionCtrlKind == nullptr)
        gl_PrintHook("Missing MotionCtrl info.\n");
    // These messages go straight to the print hook rather than through sb_read_error, so they
    // carry no heading and do not count toward the read's messages.
    if (type == SYS_TYPE_RHW || type == SYS_TYPE_RHW_CAN) {
        if (!st.wmCommGiven) {
            gl_PrintHook("Calibration file missing wave monitor comm info\n");
            return ERR_SB_CALFILE_INCOMPLETE;
        }
        if (!st.wmMonOpdGiven) {
            gl_PrintHook("Calibration file missing wave monitor OPD info\n");
            return ERR_SB_CALFILE_INCOMPLETE;
        }
    }
    if (u_one_of(type, {SYS_TYPE_KEZ_CAN, SYS_TYPE_WSKLV, SYS_TYPE_WSKLVCAN}) && !st.wmSysGainGiven)
        gl_PrintHook("Calibration file missing system gain.\n");
    if (st.badPixelListGiven && st.bpixFileGiven) {
        sb_read_error("Bad Camera pixels specified twice using: camera bad or bpixels and camera bpix");
        return ERR_SB_CALFILE_INVALID;
    }
    if (!st.llcTargetGiven &&
        (board == INSTR_BD_KLV || u_one_of(type, {SYS_TYPE_KLVCAN, SYS_TYPE_RHW_CAN, SYS_TYPE_TAVIKPH,
                                                  SYS_TYPE_LWPCAN, SYS_TYPE_KEZ_CAN})))
        return incomplete("Missing LLCTarget info.");
    if (si->fgType != 0 && si->cameraType == 0)
        return incomplete("Missing Camera Type info.");
    if ((board == INSTR_BD_YQKL || board == INSTR_BD_PARDO) && !st.wavelengthGiven)
        return incomplete("Missing Light info.");
    if (u_one_of(type, {5, 7, 11, 13, 22, 28, 34, 31, 20, 16}) && !st.pifocGiven)
        return incomplete("Missing PIFOC info.");
    return 0;
}

void apply_llc_defaults(const sb_read_state_t& st)
{
    sysinfo_t* si = st.si;
    for (int block = 0; block < 2; ++block) {
        int range[2];
        bool forced = false;
        bool given = block == 0 ? st.llcRange1Given : st.llcRange2Given;
        // A default replaces the file's range only when it is forced or the file gave none. For
        // example, on a VKS40 with a PARDO board, block 0 becomes 2..800 or 2..532 even when the
        // file set a range.
        if (sb_llc_default_range(si, block, range, &forced) && (forced || !given)) {
            si->llc[block].rangeMin = static_cast<std::uint16_t>(range[0]);
            si->llc[block].rangeMax = static_cast<std::uint16_t>(range[1]);
        }
    }
}

// Settings that the hardware cannot have are taken back, with a message
// that does not fail the read.
void correct(sysinfo_t* si)
{
    // A zoom of 2 on a board other than CAN is set back to 0. The message is counted, but the read
    // still returns 0, because these checks run after the message test in read_file.
    if (si->instrBdType != INSTR_BD_CAN && si->zoom == 2) {
        sb_read_error("This instrument cannot have a motorized zoom.");
        si->zoom = 0;
    }
    if (si->instrBdType == INSTR_BD_CAN &&
        (si->systemType == SYS_TYPE_TH41 || si->systemType == SYS_TYPE_TH51) && !sys_has_can_brmtr(si)) {
        if (si->turret[0] != 0) {
            sb_read_error("This instrument cannot have a motorized turret, no dual brush motor board.");
            si->turret[0] = 0;
            // The turret goes back to [0] 0 and [1] 1.
            si->turret[1] = 1;
        }
        if (si->zoom != 0) {
            sb_read_error("This instrument cannot have a motorized zoom, no dual brush motor board.");
            si->zoom = 0;
        }
    }
}

// Runs statements until the end of the stream, or only the first one.
// ERR_EOF, a word outside the vocabulary and a record that cannot be
// created end it at once.
err_code_t run_statements(sb_read_state_t& st, bool only_one)
{
    err_code_t last = 0;
    // line advances once per loop, and each loop ends with sb_skip_line, so blank and comment
    // lines are counted too.
    for (int line = 1;; ++line) {
        // A fresh error for each statement, so the sticky readers start clean on every line.
        err_code_t e = 0;
        int entry = sb_get_keyword(st.stream, &e);
        // An unknown word ends the read; endRead makes read_file return at once, without the
        // checks.
        if (entry == SB_KW_UNKNOWN) {
            st.endRead = true;
            return ERR_SB_CALFILE_SYNTAX;
        }
        if (entry == SB_KW_EOF)
            return last;
        if (entry != SB_KW_EOL) {
            e = sb_read_statement(&st, entry);
            // A statement cut off by the end of file returns at once, without a line message.
            if (e == ERR_EOF)
                return ERR_EOF;
            if (e != 0)
                sb_read_error("Error in line %d.", line);
            if (st.endRead)
                return e;
            // last holds the error of the latest statement, so a later clean statement sets it
            // back to 0; read_file relies on the message count instead.
            last = e;
            if (only_one || sb_read_messages() >= SB_MAX_MESSAGES)
                return last;
        }
        sb_skip_line(st.stream);
    }
}

err_code_t read_file(sysinfo_t* si, const char* name)
{
    // The per-machine name is built for this record's unit on every read,
    // so that records of several units read their own files.
    if (name == nullptr || name[0] == '\0')
        name = u_machine_file_name(si->calUnit);
    // Begun twice: first so that a failed lookup names the requested file, then again with the
    // path that was found.
    sb_read_begin(name, nullptr);
    char* found = nullptr;
    if (err_code_t e = u_find_file(name, &found); e != 0) {
        sb_read_error("Cannot access file.");
        return e;
    }
    std::string path = found;
    sb_read_begin(path.c_str(), nullptr);
    gl_PrintHook("Reading system calibration file: \"%s\"\n", path.c_str());
    file_closer file{pf_fopen(path.c_str(), "r")};
    if (file.f == nullptr) {
        sb_read_error("Cannot open file for reading.");
        return ERR_CANT_READ_FILE;
    }
    if (err_code_t e = sb_set_text(&si->calFilePath, path.c_str()); e != 0) {
        sb_read_error("Out of memory.");
        return e;
    }
    // The record is reset only after the file has opened, so a missing or unreadable file leaves
    // the record as it was.
    sb_init_sysinfo(si);

    sb_stream_t stream(file.f);
    sb_read_state_t st;
    st.si = si;
    st.stream = &stream;
    err_code_t e = run_statements(st, false);
    if (e == ERR_EOF || st.endRead)
        return e;
    // Any message from a statement makes the whole file invalid, even when the last statement
    // returned 0.
    if (sb_read_messages() > 0)
        return ERR_SB_CALFILE_INVALID;
    if (e = check_complete(st); e != 0)
        return e;
    apply_llc_defaults(st);
    correct(si);
    return 0;
}

err_code_t read_text(sysinfo_t* si, const char* text)
{
    sb_read_begin(nullptr, text);
    sb_stream_t stream{std::string_view(text)};
    sb_read_state_t st;
    st.si = si;
    st.stream = &stream;
    // New pixels go after those the record holds.
    while (st.nBadPixels < SYS_MAX_BAD_PIXELS &&
           static_cast<std::int16_t>(si->badPixel[st.nBadPixels].x) >= 0)
        ++st.nBadPixels;
    // No reset, no completeness checks and no corrections are made; only one statement is run.
    return run_statements(st, true);
}

} // namespace

bool sb_llc_default_range(const sysinfo_t* si, int block, int range[2], bool* forced)
{
    // Each case ends in one return: set fills the range and the flag and always answers true.
    auto set = [&](int lo, int hi, bool always) {
        range[0] = lo;
        range[1] = hi;
        *forced = always;
        return true;
    };
    int board = si->instrBdType;
    bool vks40 = si->systemType == SYS_TYPE_VKS40;
    // Block 1 has a default only on YQKL and CAN boards.
    if (block == 1) {
        if (board == INSTR_BD_YQKL)
            return set(0, 100, false);
        if (board == INSTR_BD_CAN)
            return set(0, 65535, false);
        return false;
    }
    switch (board) {
    case INSTR_BD_KLV:
    case INSTR_BD_KEZ:
        return set(10, 159, false);
    case INSTR_BD_PARDO:
    case INSTR_BD_NOTNEEDED:
        if (vks40)
            return set(2, si->cameraType == CAMERA_DGFLY1024 ? 800 : 532, true);
        // A NOTNEEDED board outside a VKS40 is forced to 10..159.
        return board == INSTR_BD_PARDO ? set(0, 4095, false) : set(10, 159, true);
    case INSTR_BD_WGA:
        return set(0, 3685, false);
    case INSTR_BD_YQKL:
        return set(0, 4095, false);
    case INSTR_BD_CAN:
        return set(0, 65535, false);
    default:
        return false;
    }
}

err_code_t sb_readCal(int index, const char* text)
{
    if (index < 0 || index >= SYS_MAX_SYSTEMS) {
        gl_PrintHook("sb_readCal() failed - %s\n", err_name(ERR_PARAM_OUT_OF_RANGE));
        return ERR_PARAM_OUT_OF_RANGE;
    }
    sysinfo_t* si = &sysinfo[index];
    // "+DEFAULTS" is tested before the '+' prefix, so it resets the record instead of being run as
    // a statement.
    if (text != nullptr && std::strcmp(text, "+DEFAULTS") == 0) {
        sb_init_sysinfo(si);
        return 0;
    }
    if (text != nullptr && text[0] == '+')
        return read_text(si, text + 1);
    return read_file(si, text);
}

err_code_t sb_find_systems(int* count, int* index)
{
    *count = 0;
    *index = -1;
    char* found = nullptr;
    // Only unit 1's per-machine file is looked up; the path found is not used further.
    err_code_t e = u_find_file(u_machine_file_name(1), &found);
    if (e == 0) {
        *count = 1;
        *index = 0;
    }
    return e;
}
