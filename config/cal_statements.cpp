/*
 * Reads one statement of a calibration file at a time into the system record: sb_read_statement
 * finds the statement's keyword in a sorted table and calls the matching handler with that entry's
 * argument. Each handler pulls its arguments through a reader, which wraps the lexer stream, the
 * system record and the read state shared by every statement of one read. The reader holds the
 * statement's error, so a handler can chain several reads and test the error once before storing.
 * Most handlers store only after all their values are read, so a failed line leaves earlier
 * settings as they were. Some statements depend on earlier ones: Camera Trans and the WGA center
 * and row statements need NomMag or SysMag first, and Camera Type CUSTOM, Camera Config, Light and
 * RingSpot branch on the board or system type set by Version and the system-type line.
 */
#include "config/cal_statements.h"

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <string_view>

#include "config/sys_caps.h"
#include "platform/paths.h"

namespace {

// Bounds for WGADisper values, which may lie anywhere in [-2π, 2π].
constexpr double two_pi = 6.283185307179586;

// Maps a vocabulary word to the value choose returns; several words may map to one value, as
// "pardo" and "tobra" both do in version.
struct choice_t {
    std::string_view word;
    int value;
};

// Every reader below takes the statement's error and does nothing once it
// is set, as the lexer does.
struct reader {
    // Read state shared by every statement of one read, holding the "given" flags, the bad-pixel
    // count and endRead.
    sb_read_state_t& st;
    // System record that the handlers fill, taken from the read state.
    sysinfo_t* si;
    sb_stream_t* s;
    // Error of the current statement. A new reader is built for each statement, so it starts at 0
    // each time.
    err_code_t e = 0;

    explicit reader(sb_read_state_t& state) : st(state), si(state.si), s(state.stream) {}

    // Keeps only the first failure: a later call prints nothing and returns the first code. A null
    // message fails the statement without printing anything.
    err_code_t fail(err_code_t code, const char* message)
    {
        if (e != 0)
            return e;
        if (message != nullptr)
            sb_read_error("%s", message);
        e = code;
        return e;
    }
    err_code_t syntax(const char* message) { return fail(ERR_SB_CALFILE_SYNTAX, message); }

    // The lexer checks the range and sets e itself, so a value outside [lo, hi] fails the
    // statement.
    int i(int lo, int hi) { return sb_read_int(s, &e, lo, hi); }
    double d(double lo, double hi) { return sb_read_double(s, &e, lo, hi); }
    // The range is checked in double before the value is narrowed to float.
    float f(double lo, double hi) { return static_cast<float>(d(lo, hi)); }

    // A value word of a list. A word of the vocabulary outside the list is
    // "Unexpected token.", unless the statement fails without a message.
    int choose(std::initializer_list<choice_t> list, bool quiet = false)
    {
        if (e != 0)
            return -1;
        // Returns the lexer's vocabulary entry for the next word, or one of the EOF, EOL or
        // UNKNOWN markers.
        int entry = sb_get_keyword(s, &e);
        if (entry == SB_KW_EOF) {
            fail(ERR_EOF, "Unexpected end-of-file.");
            return -1;
        }
        if (entry == SB_KW_EOL) {
            syntax("Unexpected end-of-line.");
            return -1;
        }
        // An unknown word returns -1 and leaves the error as sb_get_keyword set it.
        if (entry == SB_KW_UNKNOWN)
            return -1;
        // Matching is done on the word's text, so any word of the vocabulary can be offered, and
        // synonyms can map to one value.
        std::string_view word = sb_vocab_word(entry);
        for (const choice_t& c : list)
            if (c.word == word)
                return c.value;
        // When quiet is set, a known word outside the list fails the statement without a message.
        syntax(quiet ? nullptr : "Unexpected token.");
        return -1;
    }

    // True when an optional argument follows on the line; a character that
    // cannot start it fails the statement.
    bool more(int wanted, const char* message = nullptr)
    {
        if (e != 0)
            return false;
        // SB_CC_END means nothing more follows on the line. Any other class must match wanted.
        int c = sb_peek_char_class(s, &e);
        if (c == SB_CC_END)
            return false;
        if (c == wanted)
            return true;
        // With a null message, for example in camera_custom, the statement fails silently.
        syntax(message);
        return false;
    }
    bool more_number() { return more(SB_CC_NUMBER, "Expected number."); }
    // An optional name may start with a letter, with the host's separator (an
    // absolute path) or with a quote (a name with blanks).
    bool more_name()
    {
        if (e != 0)
            return false;
        int c = sb_peek_char_class(s, &e);
        if (c == SB_CC_END)
            return false;
        // The class alone cannot tell a path or a quoted name, so the raw next character is also
        // checked.
        if (c == SB_CC_LETTER || pf_is_path_separator(static_cast<char>(s->peek())) || s->peek() == '"')
            return true;
        syntax("Expected non-numeric string.");
        return false;
    }

    void punct(char c)
    {
        if (e != 0)
            return;
        // The class result is ignored. Only the raw next character decides, and it is consumed
        // when it matches.
        sb_peek_char_class(s, &e);
        if (s->peek() != c) {
            syntax("Syntax error.");
            return;
        }
        s->get();
    }

    const char* word() { return sb_read_string(s, &e); }

    // The field is replaced only when the word was read, so on failure it keeps its earlier text.
    void text(char** field)
    {
        const char* w = word();
        if (e == 0)
            e = sb_set_text(field, w);
    }

    // A period d:h:m:s (or h:m:s) in seconds; parts counts the parts read.
    double period(std::initializer_list<double> units, double limit, int* parts)
    {
        // The first part is scaled by the first unit, so a shorter form drops trailing units. With
        // {3600, 60, 1}, "1:30" is 1*3600 + 30*60 = 5400.
        double total = 0;
        *parts = 0;
        for (double unit : units) {
            if (*parts > 0) {
                // At the end of the line the period stops early; any other character after a part
                // fails with "Syntax error.".
                if (!more(SB_CC_COLON, "Syntax error."))
                    break;
                s->get();
            }
            // Each part is read in 0..100 before it is scaled.
            total += d(0, 100) * unit;
            if (e != 0)
                return 0;
            ++*parts;
            // The running total is tested after each part, so any part that pushes it past limit
            // fails the statement.
            if (total > limit) {
                fail(ERR_SB_CALFILE_VALUE_RANGE, "Value out-of-range.");
                return 0;
            }
        }
        return total;
    }
};

// A record that cannot be created ends the whole read.
err_code_t end_read(reader& r, err_code_t code)
{
    sb_read_error("Out of memory.");
    r.st.endRead = true;
    r.e = code;
    return code;
}

// The system-type line.
err_code_t sys_type_line(reader& r, int type)
{
    // Example: "KLV 19 23 12345" reads yy 19, ww 23 and serial 12345, so yyww becomes 19*100 + 23
    // = 1923.
    int yy = r.i(0, 99);
    int ww = r.i(1, 52);
    int serial = r.i(100, 999999);
    // Nothing is stored unless all three numbers were read.
    if (r.e != 0)
        return r.e;
    r.si->systemType = type;
    r.si->yyww = static_cast<std::uint16_t>(yy * 100 + ww);
    r.si->serialNumber = serial;
    // Cleared before the optional suffix, so a repeated line without "R" drops an earlier R.
    r.si->serialR = 0;
    if (r.more(SB_CC_LETTER, "Expected non-numeric string.")) {
        const char* w = r.word();
        // The comparison is exact, so only an upper-case "R" is accepted. Type and serial are
        // already stored when this check fails.
        if (r.e == 0 && std::string_view(w) != "R")
            return r.syntax("Unrecognized string.");
        r.si->serialR = 1;
    }
    return r.e;
}

// The comma operator returns the error after text has stored the name.
err_code_t instr_name(reader& r, int) { return r.text(&r.si->instrName), r.e; }

err_code_t unit(reader& r, int)
{
    int v = r.i(0, 7);
    if (r.e == 0)
        r.si->unit = static_cast<std::uint8_t>(v);
    return r.e;
}

err_code_t version(reader& r, int)
{
    // The grabber word, the version number and the board word are all read before anything is
    // stored.
    int fg = r.choose({{"none", 0},
                       {"kvf", 1},
                       {"matrox", 2},
                       {"pulsar", 3},
                       {"genesis", 4},
                       {"corona", 5},
                       {"bandit", 6},
                       {"firewire", 7},
                       {"cameralink", 8},
                       {"flashbus", 9},
                       {"gige", 10},
                       {"x64lvds", 11},
                       {"pc2vision", 12}});
    int v = r.i(0, 99999);
    int board = r.choose({{"none", INSTR_BD_NONE},
                          {"yqkl", INSTR_BD_YQKL},
                          {"klv", INSTR_BD_KLV},
                          {"pardo", INSTR_BD_PARDO},
                          {"tobra", INSTR_BD_PARDO},
                          {"kez", INSTR_BD_KEZ},
                          {"wga", INSTR_BD_WGA},
                          {"can", INSTR_BD_CAN},
                          {"notneeded", INSTR_BD_NOTNEEDED}});
    if (r.e != 0)
        return r.e;
    r.si->fgType = fg;
    r.si->fgVersion = v;
    r.si->instrBdType = board;
    // Marks that the board type is now known for handlers that branch on instrBdType.
    r.st.versionGiven = true;
    return 0;
}

err_code_t instr_comm(reader& r, int)
{
    r.text(&r.si->instrComm);
    // Once set, the flag stays set; a later failing InstrComm does not clear it.
    r.st.commGiven = r.e == 0 || r.st.commGiven;
    return r.e;
}

// A MacAddress word is a hexadecimal number; its low 8 bits are the byte.
bool hex_byte(const char* w, std::uint8_t* byte)
{
    char* end = nullptr;
    unsigned long v = std::strtoul(w, &end, 16);
    // Rejects an empty word, trailing characters and a sign, which strtoul would otherwise accept
    // and negate. Example: "1FF" gives 0x1FF & 0xFF = 0xFF.
    if (end == w || *end != '\0' || w[0] == '-' || w[0] == '+')
        return false;
    *byte = static_cast<std::uint8_t>(v & 0xFF);
    return true;
}

err_code_t mac_address(reader& r, int)
{
    // Reads exactly six words, one per byte.
    for (int k = 0; k < 6 && r.e == 0; ++k) {
        const char* w = r.word();
        if (r.e != 0)
            break;
        std::uint8_t byte = 0;
        if (!hex_byte(w, &byte))
            return r.syntax("Expected hexadecimal number.");
        // The record is requested once, after the first byte has parsed. If that fails, the whole
        // read ends.
        if (k == 0 && can_alloc_info(r.si) != 0)
            return end_read(r, ERR_NO_MEM);
        // Each byte is stored as soon as it is read, so a bad fourth word leaves the first three
        // bytes already changed.
        r.si->canInfo->mac[k] = byte;
    }
    // A complete MacAddress counts as a communication setting, like InstrComm.
    if (r.e == 0)
        r.st.commGiven = true;
    return r.e;
}

// Camera Type CUSTOM takes its parameters from the board kind.
err_code_t camera_custom(reader& r)
{
    // The defaults written below depend on the board type set by an earlier Version line.
    std::uint8_t* cfg = r.si->cameraConfig;
    int board = r.si->instrBdType;
    if (board == INSTR_BD_YQKL || board == INSTR_BD_WGA) {
        for (int k : {0, 2, 4, 7})
            cfg[k] = 0;
        for (int k : {3, 5, 6, 8, 9})
            cfg[k] = 1;
    } else if (board == INSTR_BD_KLV || board == INSTR_BD_KEZ) {
        cfg[0] = 1;
        cfg[1] = 5;
        cfg[9] = 0;
    } else if (board == INSTR_BD_CAN || board == INSTR_BD_NOTNEEDED) {
        cfg[9] = 0;
    } else {
        // Any other board, including PARDO and NONE, rejects CUSTOM and leaves cameraType
        // unchanged.
        return r.syntax("Unexpected token.");
    }
    r.si->cameraType = CAMERA_CUSTOM;
    // KLV and KEZ boards take the optional value into the fieldCtrl slot; the other accepted
    // boards take it into interlaceFlag.
    int slot = board == INSTR_BD_KLV || board == INSTR_BD_KEZ ? fieldCtrl : interlaceFlag;
    // The optional 0 or 1 overrides the default just written. A non-number here fails the
    // statement without a message.
    if (r.more(SB_CC_NUMBER)) {
        int v = r.i(0, 1);
        if (r.e != 0)
            return r.e;
        cfg[slot] = static_cast<std::uint8_t>(v);
    }
    if (r.e != 0)
        return r.e;
    // Reports the resulting slot value; CAN and NOTNEEDED boards print nothing.
    if (board == INSTR_BD_YQKL || board == INSTR_BD_WGA)
        gl_PrintHook("Setting interlaceFlag to %d\n", cfg[interlaceFlag]);
    else if (board == INSTR_BD_KLV || board == INSTR_BD_KEZ)
        gl_PrintHook("Setting fieldCtrl to %d\n", cfg[fieldCtrl]);
    return 0;
}

err_code_t camera_type(reader& r)
{
    // Several words share a value, as "xc77" and "xc77ce" both give 1.
    int type = r.choose({{"xc77", 1},      {"xc77ce", 1},      {"j71830", 2},      {"cid2220", 3},
                         {"vidicon", 4},   {"eev1715a", 5},    {"tm6705", 6},      {"xc7500", 7},
                         {"xc7500s", 8},   {"smd4m15", 9},     {"cid2250", 11},    {"custom", 12},
                         {"tm6710", 13},   {"qpx410", 14},     {"basler", 15},     {"su320", 16},
                         {"dgfly640", 17}, {"dgfly1024", 18},  {"imperxvga", 19},  {"adimec1000", 20},
                         {"a311f", 21},    {"a312f", 22},      {"tm6740", 23},     {"dgfly6200", 24},
                         {"sca640", 25},   {"adimec4050", 26}, {"adimec4150", 27}, {"pia640", 28},
                         {"e2v7899", 29},  {"pia1000", 30},    {"sca640g", 31},    {"a504k", 32}});
    if (r.e != 0)
        return r.e;
    // Custom cameras take their parameters from the board in camera_custom, which also sets
    // cameraType.
    if (type == CAMERA_CUSTOM)
        return camera_custom(r);
    r.si->cameraType = type;
    return 0;
}

err_code_t camera_bad_pixels(reader& r)
{
    // Set before the list is read, so the flag holds even for an empty or failing list.
    r.st.badPixelListGiven = true;
    // Each item has the form "[x,y]". The loop ends at the end of the line; any other character
    // fails with "Syntax error.".
    while (r.more(SB_CC_BRACKET, "Syntax error.")) {
        r.punct('[');
        int x = r.i(0, 700);
        r.punct(',');
        int y = r.i(0, 484);
        r.punct(']');
        if (r.e != 0)
            return r.e;
        // The count lives in the read state, so items from several Camera Bad lines add up. The
        // limit is checked after an item has been read.
        if (r.st.nBadPixels >= SYS_MAX_BAD_PIXELS)
            return r.syntax("Too many camera bad pixels.");
        bad_pixel_t& p = r.si->badPixel[r.st.nBadPixels++];
        p.x = static_cast<std::uint16_t>(x);
        p.y = static_cast<std::uint16_t>(y);
    }
    return r.e;
}

err_code_t camera_bpix(reader& r)
{
    int flag = r.i(0, 1);
    if (r.e != 0)
        return r.e;
    r.si->bpixFlag = static_cast<std::uint8_t>(flag);
    if (r.more_name()) {
        r.text(&r.si->bpixFile);
        // The flag tracks the latest attempt and is cleared when the file name fails.
        r.st.bpixFileGiven = r.e == 0;
    }
    return r.e;
}

err_code_t camera_files(reader& r)
{
    // All names are freed first, so even a failing line leaves no earlier camera files.
    for (char*& name : r.si->cameraFile)
        sb_free_text(&name);
    // The first name is required; the rest are optional.
    r.text(&r.si->cameraFile[0]);
    for (int k = 1; r.more_name(); ++k) {
        // Fails when a name would go past the last slot, SYS_MAX_CAMERA_FILES - 1.
        if (k == SYS_MAX_CAMERA_FILES)
            return r.syntax("Too many camera file names.");
        const char* w = r.word();
        if (r.e != 0)
            break;
        // A second name "NULL" leaves slot 1 empty while later names still fill 2 onward. Example:
        // "a.cfg NULL b.cfg" gives [0]=a.cfg, [1] empty, [2]=b.cfg.
        if (k == 1 && std::string_view(w) == "NULL")
            continue;
        r.e = sb_set_text(&r.si->cameraFile[k], w);
    }
    return r.e;
}

err_code_t camera_split(reader& r, int axis)
{
    // Both values are read before anything is stored; axis is 1 for SplitX and 2 for SplitY.
    int a = r.i(1, 2047);
    int b = r.i(0, 10);
    if (r.e != 0)
        return r.e;
    r.si->cameraSplitAxis = axis;
    r.si->cameraSplit[0] = a;
    r.si->cameraSplit[1] = b;
    return 0;
}

err_code_t camera_trans(reader& r)
{
    // The magnification count comes from NomMag or SysMag, so one of them must come earlier in the
    // file.
    if (r.si->nMags == 0)
        return r.syntax("A NomMag or SysMag specification must appear\nbefore a Camera Trans specification.");
    // The index selects the magnification whose offset is set.
    int k = r.i(0, SYS_MAX_MAGS - 1);
    int dx = r.i(-2047, 2047);
    int dy = r.i(-2047, 2047);
    if (r.e != 0)
        return r.e;
    r.si->cameraTrans[k].dx = static_cast<std::int16_t>(dx);
    r.si->cameraTrans[k].dy = static_cast<std::int16_t>(dy);
    return 0;
}

err_code_t camera_config(reader& r)
{
    std::uint8_t* cfg = r.si->cameraConfig;
    int board = r.si->instrBdType;
    // KLV and KEZ boards take two values, into cfg[0] (0..1) and cfg[1] (0..15).
    if (board == INSTR_BD_KLV || board == INSTR_BD_KEZ) {
        int a = r.i(0, 1);
        int b = r.i(0, 15);
        if (r.e == 0) {
            cfg[0] = static_cast<std::uint8_t>(a);
            cfg[1] = static_cast<std::uint8_t>(b);
        }
        return r.e;
    }
    if (board != INSTR_BD_YQKL && board != INSTR_BD_WGA)
        return r.syntax("Unexpected token.");
    // Maps reading order to cfg indices: the sixth value goes to cfg[8] and the seventh to cfg[7].
    const int slots[8] = {2, 3, 4, 5, 6, 8, 7, 9};
    int values[8];
    for (int k = 0; k < 8; ++k)
        values[k] = r.i(0, k == 2 ? 3 : 1);
    // Nothing is written unless all eight values were read.
    if (r.e == 0)
        for (int k = 0; k < 8; ++k)
            cfg[slots[k]] = static_cast<std::uint8_t>(values[k]);
    return r.e;
}

// Reads an int in [lo, hi] and narrows it to the field's type; on failure the field is left
// unchanged.
template <class T> err_code_t store_int(reader& r, T& field, int lo, int hi)
{
    int v = r.i(lo, hi);
    if (r.e == 0)
        field = static_cast<T>(v);
    return r.e;
}

// Reads a double in [lo, hi] and converts it to the field's type; on failure the field is left
// unchanged.
template <class T> err_code_t store_real(reader& r, T& field, double lo, double hi)
{
    double v = r.d(lo, hi);
    if (r.e == 0)
        field = static_cast<T>(v);
    return r.e;
}

err_code_t camera(reader& r, int)
{
    // "bad" and "bpixels" both select the bad-pixel list.
    int sub = r.choose({{"type", 0},
                        {"period", 1},
                        {"dark", 2},
                        {"bad", 3},
                        {"bpixels", 3},
                        {"bpix", 4},
                        {"file", 5},
                        {"align", 6},
                        {"pll", 7},
                        {"splitx", 8},
                        {"splity", 9},
                        {"trans", 10},
                        {"options", 11},
                        {"config", 12}});
    sysinfo_t* si = r.si;
    switch (sub) {
    case 0:
        return camera_type(r);
    case 1:
        // Camera Period reads and stores nothing.
        return 0;
    case 2:
        return store_int(r, si->cameraDark, 0, 32767);
    case 3:
        return camera_bad_pixels(r);
    case 4:
        return camera_bpix(r);
    case 5:
        return camera_files(r);
    case 6: {
        int a = r.choose({{"default", 0}, {"center", 1}, {"topleft", 2}});
        if (r.e == 0)
            si->cameraAlign = static_cast<std::uint8_t>(a);
        return r.e;
    }
    case 7:
        return store_int(r, si->cameraPll, 0, 1);
    case 8:
    case 9:
        // Maps SplitX to axis 1 and SplitY to axis 2 (8 - 7 and 9 - 7).
        return camera_split(r, sub - 7);
    case 10:
        return camera_trans(r);
    case 11:
        return store_int(r, si->cameraOptions, 0, 0x0FFFFFFF);
    case 12:
        return camera_config(r);
    // Reached only when choose failed, so it returns that error.
    default:
        return r.e;
    }
}

err_code_t light(reader& r, int)
{
    int type = r.choose({{"hene", 1}, {"diode", 2}, {"white", 3}, {"special", 4}, {"led", 5}});
    if (r.e != 0)
        return r.e;
    sysinfo_t* si = r.si;
    si->lightType = type;
    // Presets are written before the listed values, which then replace them entry by entry.
    sb_light_presets(si->systemType, si->instrBdType, si->wavelength);
    int n = 0;
    for (; n < SYS_MAX_WAVELENGTHS; ++n) {
        int c = sb_peek_char_class(r.s, &r.e);
        if (c == SB_CC_END)
            break;
        double wl = 0;
        double bw = 0;
        // Each value is either a plain wavelength or "[wavelength,bandwidth]".
        bool bracket = c == SB_CC_BRACKET;
        if (c != SB_CC_NUMBER && !bracket)
            return r.syntax("Syntax error.");
        if (bracket)
            r.punct('[');
        wl = r.d(0.1, 15);
        if (bracket) {
            r.punct(',');
            bw = r.d(0, 1);
            r.punct(']');
        }
        if (r.e != 0)
            return r.e;
        // Input values are scaled by 1e-6 to the presets' unit, so 0.6328 becomes 0.6328e-6.
        si->wavelength[n].wavelength = wl * 1e-6;
        // A plain number keeps the bandwidth that the preset left in that entry.
        if (bracket)
            si->wavelength[n].bandwidth = bw * 1e-6;
        r.st.wavelengthGiven = true;
    }
    // Only HeNe may give no values; it then keeps the presets.
    if (n == 0 && type != LIGHT_HENE)
        return r.syntax("At least one wavelength value required.");
    return r.e;
}

// A pair of words into block 1 and an optional pair into block 2.
err_code_t llc_pairs(reader& r, std::uint16_t (llc_cfg_t::*field)[2], int hi)
{
    // Both numbers of a pair are read before either is stored. The second pair, if present, goes
    // to block 2.
    int a = r.i(0, hi);
    int b = r.i(0, hi);
    if (r.e != 0)
        return r.e;
    (r.si->llc[0].*field)[0] = static_cast<std::uint16_t>(a);
    (r.si->llc[0].*field)[1] = static_cast<std::uint16_t>(b);
    if (r.more_number()) {
        a = r.i(0, hi);
        b = r.i(0, hi);
        if (r.e != 0)
            return r.e;
        (r.si->llc[1].*field)[0] = static_cast<std::uint16_t>(a);
        (r.si->llc[1].*field)[1] = static_cast<std::uint16_t>(b);
    }
    return r.e;
}

err_code_t llc_range(reader& r)
{
    int lo = r.i(0, 65535);
    int hi = r.i(0, 65535);
    if (r.e != 0)
        return r.e;
    r.si->llc[0].rangeMin = static_cast<std::uint16_t>(lo);
    r.si->llc[0].rangeMax = static_cast<std::uint16_t>(hi);
    r.st.llcRange1Given = true;
    if (r.more_number()) {
        // The second block takes a narrower range, 0..4096, than the first.
        lo = r.i(0, 4096);
        hi = r.i(0, 4096);
        if (r.e != 0)
            return r.e;
        r.si->llc[1].rangeMin = static_cast<std::uint16_t>(lo);
        r.si->llc[1].rangeMax = static_cast<std::uint16_t>(hi);
        r.st.llcRange2Given = true;
    }
    return r.e;
}

err_code_t llc_instr(reader& r)
{
    // An unlisted word fails without a message.
    int kind = r.choose(
        {{"krv55", LLC_INSTR_KRV55}, {"krv55_b", LLC_INSTR_KRV55_B}, {"pardo", LLC_INSTR_PARDO}}, true);
    if (r.e != 0)
        return r.e;
    r.si->llcInstrType = kind;
    // Only the KRV55 kinds take a port word; PARDO takes none.
    if (kind != LLC_INSTR_PARDO)
        r.text(&r.si->llcInstrPort);
    return r.e;
}

err_code_t llc(reader& r, int)
{
    int sub = r.choose({{"range", 0},
                        {"target", 1},
                        {"options", 2},
                        {"config", 3},
                        {"freq", 4},
                        {"alignmodepct", 5},
                        {"avgcurlimit", 6},
                        {"fwdvoltage", 7},
                        {"instr", 8}});
    sysinfo_t* si = r.si;
    switch (sub) {
    case 0:
        return llc_range(r);
    case 1:
        // Target sets block 1 only.
        store_int(r, si->llc[0].target, 64, 255);
        r.st.llcTargetGiven = r.e == 0 || r.st.llcTargetGiven;
        return r.e;
    case 2:
        return store_int(r, si->llcOptions, 0, 0x0FFFFFFF);
    case 3: {
        int v = r.i(0, 255);
        if (r.e != 0)
            return r.e;
        // The low bit is always set, so 6 is stored as 7.
        si->llc[0].config = static_cast<std::uint8_t>(v | 1);
        if (r.more_number()) {
            v = r.i(0, 255);
            if (r.e == 0)
                si->llc[1].config = static_cast<std::uint8_t>(v | 1);
        }
        return r.e;
    }
    case 4: {
        int v = r.i(0, 1000000);
        // Freq and AlignModePct give one value to both blocks.
        if (r.e == 0)
            si->llc[0].ledFreq = si->llc[1].ledFreq = v;
        return r.e;
    }
    case 5: {
        float v = r.f(0, 100);
        if (r.e == 0)
            si->llc[0].alignModePct = si->llc[1].alignModePct = v;
        return r.e;
    }
    case 6:
        return llc_pairs(r, &llc_cfg_t::avgCurLimit, 1000);
    case 7:
        return llc_pairs(r, &llc_cfg_t::fwdVoltage, 10000);
    case 8:
        return llc_instr(r);
    default:
        return r.e;
    }
}

// NomMag, SysMag and KlvEncZoomStdMags: 1 to 15 values.
int read_mags(reader& r, double* mags, const char* too_many)
{
    // Values are gathered locally, so a failed line leaves the target array unchanged.
    double values[SYS_MAX_MAGS];
    int n = 0;
    do {
        // The check comes before each read, so a value past SYS_MAX_MAGS fails the line.
        if (n == SYS_MAX_MAGS) {
            r.syntax(too_many);
            return 0;
        }
        values[n++] = r.d(0, 100);
    } while (r.e == 0 && r.more_number());
    if (r.e != 0)
        return 0;
    // Entries beyond the count are zeroed, so a shorter list does not keep stale values.
    std::fill(mags, mags + SYS_MAX_MAGS, 0.0);
    std::copy(values, values + n, mags);
    return n;
}

err_code_t mags(reader& r, int sys)
{
    int n = read_mags(r, sys ? r.si->sysMag : r.si->nomMag, "Too many NomMag or SysMag values.");
    if (r.e != 0)
        return r.e;
    // The first of NomMag or SysMag fixes nMags, and the other must match it. The array is already
    // replaced by the time this check runs. Example: NomMag 1 2 5 followed by SysMag 1.1 2.2 fails
    // here.
    if (r.si->nMags != 0 && r.si->nMags != n)
        return r.fail(ERR_SB_CALFILE_INCONSISTENT,
                      "The number of NomMag values and\nthe number of SysMag values are mismatched.");
    r.si->nMags = n;
    return 0;
}

err_code_t scan_cal(reader& r, int)
{
    // The second factor is optional.
    store_real(r, r.si->scanCal[0], 0.85, 1.15);
    if (r.more_number())
        store_real(r, r.si->scanCal[1], 0.85, 1.15);
    return r.e;
}

err_code_t pifoc_record(reader& r)
{
    // The record is created on first use and reused afterwards.
    if (r.si->pifocInfo == nullptr && sys_alloc_pifoc_info(r.si) != 0)
        r.e = ERR_NO_MEM;
    return r.e;
}

err_code_t pifoc(reader& r, int with_values)
{
    // PZTID (with_values 0) takes serials up to 99999; Pifoc takes up to 999999 and optional gain
    // and beta.
    int serial = r.i(0, with_values ? 999999 : 99999);
    if (r.e != 0 || pifoc_record(r) != 0)
        return r.e;
    pifoc_info_t* p = r.si->pifocInfo;
    p->serial = serial;
    // Defaults are written each time, so a Pifoc line without gain or beta resets them.
    p->gain = 0.928655;
    p->beta = 0.0144;
    r.st.pifocGiven = true;
    if (!with_values || !r.more_number())
        return r.e;
    store_real(r, p->gain, 0.5, 2);
    if (!r.more_number())
        return r.e;
    double beta = r.d(0, 0.1);
    if (r.e != 0)
        return r.e;
    // Beta must be 0 or within [0.005, 0.1]. For example, 0.003 is rejected after the range read
    // accepts it.
    if (beta > 0 && beta < 0.005) {
        sb_read_error("Beta = %g is non-zero and is not in range [%g,%g]", beta, 0.005, 0.1);
        return r.e = ERR_SB_CALFILE_VALUE_RANGE;
    }
    p->beta = beta;
    return 0;
}

err_code_t pifoc_type(reader& r, int)
{
    int v = r.i(0, 2);
    if (r.e != 0 || pifoc_record(r) != 0)
        return r.e;
    r.si->pifocInfo->pifocType = v;
    return 0;
}

err_code_t adc(reader& r, int)
{
    // The line reads "Adc Clock n". Any other word fails in choose, and store_int then does
    // nothing.
    r.choose({{"clock", 0}});
    return store_int(r, r.si->adcClock, 0, 511);
}

err_code_t ramp(reader& r, int)
{
    r.choose({{"config", 0}, {"configuration", 0}});
    const char* w = r.word();
    // The ramp configuration file is set by sb_set_ramp_config_file from the word.
    if (r.e == 0)
        r.e = sb_set_ramp_config_file(r.si, w);
    return r.e;
}

err_code_t sdc_cal(reader& r, int)
{
    // Selects the row; the coefficients after it are optional from the end.
    int k = r.i(0, SYS_N_SDC_ROWS - 1);
    if (r.e != 0)
        return r.e;
    sdc_cal_t& row = r.si->sdcCal[k];
    float* floats[6] = {&row.sdcA, &row.sdcB, &row.sdcC, &row.sdcD, &row.sdcE, &row.sdcF};
    for (float* field : floats) {
        // The line may stop after any coefficient; the coefficients already read stay stored.
        if (!r.more(SB_CC_NUMBER))
            return r.e;
        store_real(r, *field, -FLT_MAX, FLT_MAX);
    }
    for (double* field : {&row.sdcG, &row.sdcH}) {
        if (!r.more(SB_CC_NUMBER))
            return r.e;
        // G and H must be non-negative.
        store_real(r, *field, 0, FLT_MAX);
    }
    return r.e;
}

err_code_t motion_ctrl(reader& r, int)
{
    // The second word is not read if the first failed.
    r.text(&r.si->motionCtrlFile);
    r.text(&r.si->motionCtrlKind);
    return r.e;
}

// The backlash and axis values are kept at single precision.
err_code_t backlash(reader& r, double& field, double hi)
{
    // Read as float and widened, so 0.1 is stored with single-precision rounding.
    float v = r.f(0, hi);
    if (r.e == 0)
        field = v;
    return r.e;
}

err_code_t pos_instr(reader& r, int)
{
    int kind = r.choose({{"tolvar", 1},
                         {"tdx", 2},
                         {"heid", 3},
                         {"hbdmi", 4},
                         {"microlynx", 5},
                         {"zencoder", 6},
                         {"usded2", 7},
                         {"tdx77", 8},
                         {"metronics", 9},
                         {"vdxtdx77", 10},
                         {"renishaw_stepnet", 11},
                         {"stepnet", 12}});
    if (r.e != 0)
        return r.e;
    r.si->posInstrType = kind;
    r.text(&r.si->posInstrDevice);
    if (r.e != 0)
        return r.e;
    // An absent configuration word clears any earlier one.
    if (r.more_name())
        r.text(&r.si->posInstrConfig);
    else if (r.e == 0)
        sb_free_text(&r.si->posInstrConfig);
    return r.e;
}

bool same_word(std::string_view a, std::string_view b)
{
    // ASCII case-insensitive comparison; the four-iterator form also requires equal lengths.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

err_code_t pid_vals(reader& r, int axis)
{
    bool fast = true;
    bool slow = true;
    // An optional leading "fast" or "slow" word (in any case) picks one set; without it both sets
    // get the values.
    if (sb_peek_char_class(r.s, &r.e) == SB_CC_LETTER) {
        const char* w = r.word();
        if (r.e != 0)
            return r.e;
        fast = same_word(w, "fast");
        slow = same_word(w, "slow");
        if (!fast && !slow)
            return r.syntax("Unrecognized string.");
    }
    pid_set_t set{};
    // p1 and p2 span the signed 24-bit range, -2^23 to 2^23 - 1.
    set.p1 = r.i(-8388608, 8388607);
    set.p2 = r.i(-8388608, 8388607);
    set.p3 = r.i(0, 8388607);
    set.p4 = r.i(0, 8388607);
    set.flag = static_cast<std::uint8_t>(r.i(0, 1));
    set.p5 = r.i(0, 8388607);
    for (float& v : set.f)
        v = r.f(-2, 2);
    // All values are read before the per-axis record is allocated.
    if (r.e != 0)
        return r.e;
    // Each axis has its own record, allocated on demand.
    if (sys_alloc_pid_vals(r.si, axis) != 0)
        return r.e = ERR_NO_MEM;
    pid_vals_t* p = r.si->pidVals[axis];
    if (fast)
        p->fast = set;
    if (slow)
        p->slow = set;
    return 0;
}

// The axis argument follows the table: a, b, p, r, t, x, y, z map to 0 through 7.
err_code_t axis_comp(reader& r, int axis) { return r.text(&r.si->axisComp[axis]), r.e; }

err_code_t turret(reader& r, int)
{
    store_int(r, r.si->turret[0], 0, 255);
    if (r.more_number())
        store_int(r, r.si->turret[1], 0, 255);
    return r.e;
}

// IgnorePZT and its kin clear one expectation flag.
err_code_t ignore(reader& r, int flag)
{
    // The order matches the table arguments: 0 PZT, 1 LAPS, 2 Wand, 3 Zoom, 4 DualBrushMotor, 5
    // FocusNdw.
    std::uint8_t* flags[] = {&r.si->expectPzt,  &r.si->expectLaps,           &r.si->expectWand,
                             &r.si->expectZoom, &r.si->expectDualBrushMotor, &r.si->expectFocusNdw};
    *flags[flag] = 0;
    return 0;
}

err_code_t ring_spot(reader& r, int)
{
    sysinfo_t* si = r.si;
    int t = si->systemType;
    // The result depends on the board and system type given earlier. On other systems the line is
    // accepted and changes nothing.
    if (si->instrBdType == INSTR_BD_KLV ||
        (si->instrBdType == INSTR_BD_CAN &&
         (t == SYS_TYPE_KLVCAN || t == SYS_TYPE_RHW_CAN || t == SYS_TYPE_KEZ_CAN)))
        si->ringSpot = 1;
    return 0;
}

err_code_t sleep_timeout(reader& r, int)
{
    int parts = 0;
    // Reads h:m:s up to 20864 s. "5:47:44" gives 18000 + 2820 + 44 = 20864, which is accepted;
    // "5:48" gives 20880 and fails.
    double total = r.period({3600, 60, 1}, 20864, &parts);
    if (r.e == 0)
        r.si->sleepTimeout = static_cast<std::uint16_t>(total);
    return r.e;
}

err_code_t temp_sensor(reader& r, int)
{
    // An unlisted word fails without a message.
    int kind = r.choose({{"euro2216e", TEMP_SENSOR_EURO2216E}}, true);
    if (r.e != 0)
        return r.e;
    r.si->tempSensorType = kind;
    return r.text(&r.si->tempSensorPort), r.e;
}

// The word is read and discarded.
err_code_t remote(reader& r, int) { return r.word(), r.e; }

err_code_t wm_comm(reader& r, int)
{
    r.text(&r.si->wmComm);
    // Once set, this flag and the two below stay set; a failing later line does not clear them.
    r.st.wmCommGiven = r.e == 0 || r.st.wmCommGiven;
    return r.e;
}

err_code_t wm_sys_gain(reader& r, int)
{
    store_real(r, r.si->wmSysGain, 0, 2147483647);
    r.st.wmSysGainGiven = r.e == 0 || r.st.wmSysGainGiven;
    return r.e;
}

err_code_t wm_mon_opd(reader& r, int)
{
    store_real(r, r.si->wmMonOPD, 0, 2147483647);
    r.st.wmMonOpdGiven = r.e == 0 || r.st.wmMonOpdGiven;
    return r.e;
}

// wmTuneRange and wmTuneRate: max, then min, in units of 1e-9.
err_code_t wm_limits(reader& r, int rate)
{
    // Both numbers are required: the maximum first, then the minimum.
    double hi = r.d(0, 2147483647);
    double lo = 0;
    if (r.e == 0 && sb_peek_char_class(r.s, &r.e) != SB_CC_NUMBER)
        return r.syntax("Expected number.");
    lo = r.d(0, 2147483647);
    if (r.e != 0)
        return r.e;
    double* limits = rate ? r.si->wmTuneRate : r.si->wmTuneRange;
    // Example: "2 1" stores limits[1] = 2e9 and limits[0] = 1e9.
    limits[1] = hi * 1e9;
    limits[0] = lo * 1e9;
    return 0;
}

// The byte size is given in MiB. 2048 MiB, one byte beyond what the field
// holds, stands for the largest size, so that the default reads back.
err_code_t wm_max_buckets(reader& r, int)
{
    int buckets = r.i(0, 2147483647);
    int mib = r.i(0, 2048);
    if (r.e != 0)
        return r.e;
    // Computed in 64 bits: 2048 * 1048576 = 2147483648, one past INT32_MAX, is clamped to
    // 2147483647. 2047 gives 2146435072, which fits.
    std::int64_t bytes = std::int64_t{mib} * 1048576;
    r.si->wmMaxBuckets[0] = buckets;
    r.si->wmMaxBuckets[1] = static_cast<std::int32_t>(std::min<std::int64_t>(bytes, INT32_MAX));
    return 0;
}

err_code_t abs_wave_meter(reader& r, int)
{
    // If the flag fails, the port word is not read.
    store_int(r, r.si->absWaveMeter, 0, 1);
    return r.text(&r.si->absWaveMeterPort), r.e;
}

bool decimal(const char* w, int* value)
{
    char* end = nullptr;
    long v = std::strtol(w, &end, 10);
    // Rejects an empty word, trailing characters and values outside the int32 range.
    if (end == w || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// The values are read in full before the record is touched, so that a
// failed line leaves a generator that an earlier read described as it was.
err_code_t dyn_wave_gen(reader& r, int)
{
    int id = 0;
    int code = 0;
    const char* w = r.word();
    // The id is read as a word so that any int32 value, including a negative one, is accepted.
    if (r.e == 0 && !decimal(w, &id))
        return r.syntax("Expected number.");
    int channel = r.i(0, 30);
    w = r.word();
    if (r.e == 0 && !decimal(w, &code))
        return r.syntax("Expected number.");
    if (r.e != 0)
        return r.e;
    // A code must be 0 or within 96..126.
    if (code != 0 && (code < 96 || code > 126)) {
        sb_read_error("%d out of range [%d,%d] and 0", code, 96, 126);
        return r.e = ERR_SB_CALFILE_VALUE_RANGE;
    }
    if (sys_alloc_dynwavegen(r.si) != 0)
        return end_read(r, ERR_NO_MEM);
    r.si->dynWaveGen->id = id;
    r.si->dynWaveGen->channel = channel;
    r.si->dynWaveGen->code = code;
    return 0;
}

err_code_t klv_enc_zoom(reader& r, int sub)
{
    // The record is created before any value is read, so even a failing line leaves it allocated.
    if (klv_enc_zoom_alloc(r.si) != 0)
        return r.e = ERR_NO_MEM;
    klv_enc_zoom_t* z = r.si->klvEncZoom;
    switch (sub) {
    case 0:
        return store_int(r, z->config, 0, 255);
    case 1:
    case 2: {
        // ProgLim and WandLim each take two values in 0..60000, stored only when both were read.
        std::int32_t* lim = sub == 1 ? z->progLim : z->wandLim;
        int a = r.i(0, 60000);
        int b = r.i(0, 60000);
        if (r.e == 0) {
            lim[0] = a;
            lim[1] = b;
        }
        return r.e;
    }
    case 3:
        return store_int(r, z->backlash, -1000, 1000);
    case 4: {
        double values[SYS_MAX_MAGS];
        int n = read_mags(r, values, "Too many KlvEncZoomStdMag values.");
        if (r.e == 0) {
            // All SYS_MAX_MAGS entries are copied, since read_mags zeroed the entries past n.
            std::copy(values, values + SYS_MAX_MAGS, z->stdMags);
            z->nStdMags = n;
        }
        return r.e;
    }
    default:
        // Argument 5, KlvEncZoomCalFile, reads a file name.
        return r.text(&z->calFile), r.e;
    }
}

err_code_t radius_scale(reader& r, int intf)
{
    // The whole struct is replaced, so an Encoded line without the last value resets p3 to 0.
    radius_scale_t v{};
    v.given = 1;
    v.enabled = static_cast<std::uint8_t>(r.i(0, 1));
    v.p1 = r.d(0, 1);
    v.p2 = r.d(0, 1);
    v.n = r.i(0, 20);
    // IntfRadiusScale requires p3; EncodedRadiusScale takes it only when a number follows.
    if (intf || r.more_number())
        v.p3 = r.d(0, 1);
    if (r.e == 0)
        (intf ? r.si->intfRadiusScale : r.si->encodedRadiusScale) = v;
    return r.e;
}

err_code_t wga_needs_mags(reader& r, const char* name)
{
    // The magnification count is set by NomMag or SysMag.
    if (r.si->nMags != 0)
        return 0;
    sb_read_error("A NomMag or SysMag specification must appear\nbefore an %s specification.", name);
    return r.e = ERR_SB_CALFILE_SYNTAX;
}

err_code_t wga_center(reader& r, wga_point_t* centers, const char* name)
{
    if (wga_needs_mags(r, name) != 0)
        return r.e;
    int k = r.i(0, SYS_MAX_MAGS - 1);
    float x = r.f(-100, 100);
    float y = r.f(-100, 100);
    // The point is stored only when the index and both coordinates were read.
    if (r.e == 0)
        centers[k] = {x, y};
    return r.e;
}

err_code_t wga_row(reader& r, double (*rows)[WGA_N_DISPER], double lo, double hi)
{
    if (wga_needs_mags(r, "WGADisper or WGAAvg_K0") != 0)
        return r.e;
    // The index is one row per magnification.
    int k = r.i(0, SYS_MAX_MAGS - 1);
    double values[WGA_N_DISPER];
    int n = 0;
    do {
        // The check comes before each read, so one value past WGA_N_DISPER fails the line.
        if (n == WGA_N_DISPER)
            return r.syntax("Too many WGADisper or WGAAvg_K0 values.");
        values[n++] = r.d(lo, hi);
    } while (r.e == 0 && r.more_number());
    if (r.e != 0)
        return r.e;
    if (n < 2)
        return r.syntax("Not enough WGADisper or WGAAvg_K0 values.");
    // Only n entries are copied, so the rest of the row keeps its earlier values.
    std::copy(values, values + n, rows[k]);
    return 0;
}

// Arguments of the WGA table entries; WGA_TEMPERATURE falls to the default case of wga.
enum wga_statement {
    WGA_MATERIALS,
    WGA_LOG,
    WGA_SYS,
    WGA_DMI_SCALE,
    WGA_IMAGE_ROT,
    WGA_ZERO_PT_POS,
    WGA_DMI_CENTER,
    WGA_TILT_CENTER,
    WGA_DISPER,
    WGA_AVG_K0,
    WGA_ZERO_GAGE_PER,
    WGA_TEMPERATURE,
};

err_code_t wga_log(reader& r, wga_info_t* w)
{
    r.text(&w->logFile);
    // Limit and keep are optional; keep can only follow a limit.
    if (r.more_number())
        store_real(r, w->logLimit, 0, 2147483647);
    if (r.more_number())
        store_real(r, w->logKeep, 0, 2147483647);
    return r.e;
}

err_code_t wga(reader& r, int sub)
{
    // Every WGA line creates the record first, and a failed allocation ends the whole read.
    if (wga_alloc_info(r.si) != 0)
        return end_read(r, ERR_NO_MEM);
    wga_info_t* w = r.si->wgaInfo;
    int parts = 0;
    switch (sub) {
    case WGA_MATERIALS:
        return r.text(&w->materialsFile), r.e;
    case WGA_LOG:
        return wga_log(r, w);
    case WGA_SYS: {
        // Braced-list elements are evaluated left to right, so the four values are read in order.
        double v[4] = {r.d(0, 1), r.d(0, 1), r.d(-1, 1), r.d(0, 10)};
        if (r.e == 0)
            std::copy(v, v + 4, w->sysCoef);
        return r.e;
    }
    case WGA_DMI_SCALE:
        return store_real(r, w->dmiScale, 1.5, 2.5);
    case WGA_IMAGE_ROT:
        return store_real(r, w->imageRot, 0, 1);
    case WGA_ZERO_PT_POS:
        store_real(r, w->zeroPtPos[0], -10, 10);
        if (r.more_number())
            store_real(r, w->zeroPtPos[1], -10, 10);
        return r.e;
    case WGA_DMI_CENTER:
        return wga_center(r, w->dmiCenter, "WGADmiCenter");
    case WGA_TILT_CENTER:
        return wga_center(r, w->tiltCenter, "WGATiltCenter");
    case WGA_DISPER:
        return wga_row(r, w->disper, -two_pi, two_pi);
    case WGA_AVG_K0:
        return wga_row(r, w->avgK0, 0, 100);
    case WGA_ZERO_GAGE_PER: {
        // Reads d:h:m:s up to 8640000 s. "1:0:0:0" gives 86400, and "2:0" gives 2*86400 + 0 =
        // 172800.
        double total = r.period({86400, 3600, 60, 1}, 8640000, &parts);
        if (r.e == 0)
            w->zeroGagePeriod = static_cast<std::int64_t>(total);
        return r.e;
    }
    default: {
        double total = r.period({86400, 3600, 60, 1}, 8640000, &parts);
        if (r.e != 0)
            return r.e;
        w->temperaturePeriod = static_cast<std::int64_t>(total);
        // After all four parts the tolerance is read next. With fewer parts, a following number
        // already failed in period with "Syntax error.".
        if (parts == 4)
            store_real(r, w->temperatureTol, 0, 5);
        return r.e;
    }
    }
}

// Statements whose whole work is one number into one field.
err_code_t simple(reader& r, int which)
{
    sysinfo_t* si = r.si;
    switch (which) {
    case 0:
        return store_int(r, si->pifocPolarity, -1, 1);
    case 1:
        return store_int(r, si->pztPwr, -1, 1000);
    case 2:
        return store_real(r, si->zAxisCal, 0.85, 1.15);
    case 3:
        return backlash(r, si->zAxisBacklash, 100);
    case 4:
        return backlash(r, si->xAxisBacklash, 1000);
    case 5:
        return backlash(r, si->yAxisBacklash, 1000);
    case 6:
        return store_int(r, si->zEncoder, 0, 1);
    case 7:
        return store_int(r, si->zExternalClosedLoop, 0, 1);
    case 8:
        return store_int(r, si->zoom, 0, 255);
    case 9:
        store_int(r, si->invertData, 0, 255);
        r.st.invertDataGiven = r.e == 0 || r.st.invertDataGiven;
        return r.e;
    case 10:
        return store_int(r, si->wgasiInvertData, 0, 255);
    case 11:
        return store_real(r, si->radCrvFocCal, -100, 100);
    case 12:
        return store_real(r, si->radCrvPwrCal, -100, 100);
    case 13:
        return store_real(r, si->diffDiskRate, 10, 80);
    case 14: {
        double v = sb_read_double_bounds(r.s, &r.e, 0, 2, false, true);
        if (r.e == 0)
            si->diffDiskFraction = static_cast<float>(v);
        return r.e;
    }
    case 15:
        return r.text(&si->pendentMenu), r.e;
    case 16:
        // Presence-only statements set a flag and read no arguments.
        si->noIntensAvg = 1;
        return 0;
    default:
        si->touchScreen = 1;
        return 0;
    }
}

// One statement: the keyword as the vocabulary spells it, the handler, and the argument passed to
// that handler.
struct statement_t {
    std::string_view keyword;
    err_code_t (*read)(reader&, int);
    int arg;
};

// Sorted by keyword.
constexpr statement_t statements[] = {
    {"abswavemeter", abs_wave_meter, 0},
    {"adc", adc, 0},
    {"axiscomp_a", axis_comp, 0},
    {"axiscomp_b", axis_comp, 1},
    {"axiscomp_p", axis_comp, 2},
    {"axiscomp_r", axis_comp, 3},
    {"axiscomp_t", axis_comp, 4},
    {"axiscomp_x", axis_comp, 5},
    {"axiscomp_y", axis_comp, 6},
    {"axiscomp_z", axis_comp, 7},
    {"camera", camera, 0},
    {"diffdiskfraction", simple, 14},
    {"diffdiskrate", simple, 13},
    {"dynwavegen", dyn_wave_gen, 0},
    {"encodedradiusscale", radius_scale, 0},
    {"ignoredualbrushmotor", ignore, 4},
    {"ignorefocusndw", ignore, 5},
    {"ignorelaps", ignore, 1},
    {"ignorepzt", ignore, 0},
    {"ignorewand", ignore, 2},
    {"ignorezoom", ignore, 3},
    {"instrcomm", instr_comm, 0},
    {"instrname", instr_name, 0},
    {"intfradiusscale", radius_scale, 1},
    {"invertdata", simple, 9},
    {"kez", sys_type_line, SYS_TYPE_KEZ},
    {"kez_can", sys_type_line, SYS_TYPE_KEZ_CAN},
    {"klv", sys_type_line, SYS_TYPE_KLV},
    {"klvcan", sys_type_line, SYS_TYPE_KLVCAN},
    {"klvenczoombacklash", klv_enc_zoom, 3},
    {"klvenczoomcalfile", klv_enc_zoom, 5},
    {"klvenczoomconfig", klv_enc_zoom, 0},
    {"klvenczoomproglim", klv_enc_zoom, 1},
    {"klvenczoomstdmags", klv_enc_zoom, 4},
    {"klvenczoomwandlim", klv_enc_zoom, 2},
    {"light", light, 0},
    {"llc", llc, 0},
    {"lwp", sys_type_line, SYS_TYPE_LWP},
    {"lwpcan", sys_type_line, SYS_TYPE_LWPCAN},
    {"macaddress", mac_address, 0},
    {"motionctrl", motion_ctrl, 0},
    {"nointensavg", simple, 16},
    {"nommag", mags, 0},
    {"pardo", sys_type_line, SYS_TYPE_PARDO},
    {"pendentmenu", simple, 15},
    {"pidvals_a", pid_vals, 0},
    {"pidvals_b", pid_vals, 1},
    {"pidvals_p", pid_vals, 2},
    {"pidvals_r", pid_vals, 3},
    {"pidvals_t", pid_vals, 4},
    {"pidvals_x", pid_vals, 5},
    {"pidvals_y", pid_vals, 6},
    {"pidvals_z", pid_vals, 7},
    {"pifoc", pifoc, 1},
    {"pifocpolarity", simple, 0},
    {"pifoctype", pifoc_type, 0},
    {"posinstr", pos_instr, 0},
    {"pztid", pifoc, 0},
    {"pztpwr", simple, 1},
    {"qoj", sys_type_line, SYS_TYPE_VKS40},
    {"radcrvfoccal", simple, 11},
    {"radcrvpwrcal", simple, 12},
    {"ramp", ramp, 0},
    {"rellondelta", sys_type_line, SYS_TYPE_RELLONDELTA},
    {"rellonkl", sys_type_line, SYS_TYPE_RELLONKL},
    {"rellonkluwo", sys_type_line, SYS_TYPE_RELLONKLUWO},
    {"rellonvs", sys_type_line, SYS_TYPE_RELLONVS},
    {"rellonyq", sys_type_line, SYS_TYPE_RELLONYQ},
    {"rellonyqkl", sys_type_line, SYS_TYPE_RELLONYQKL},
    {"rellonyqkluwo", sys_type_line, SYS_TYPE_RELLONYQKLUWO},
    {"rellonyquwo", sys_type_line, SYS_TYPE_RELLONYQUWO},
    {"remote", remote, 0},
    {"rhw", sys_type_line, SYS_TYPE_RHW},
    {"rhw_can", sys_type_line, SYS_TYPE_RHW_CAN},
    {"ringspot", ring_spot, 0},
    {"scancal", scan_cal, 0},
    {"sdccal", sdc_cal, 0},
    {"sleeptimeout", sleep_timeout, 0},
    {"special", sys_type_line, SYS_TYPE_SPECIAL},
    {"sysmag", mags, 1},
    {"tavikfp", sys_type_line, SYS_TYPE_TAVIKFP},
    {"tavikklv", sys_type_line, SYS_TYPE_TAVIKKLV},
    {"tavikph", sys_type_line, SYS_TYPE_TAVIKPH},
    {"tempsensor", temp_sensor, 0},
    {"th41", sys_type_line, SYS_TYPE_TH41},
    {"th42p", sys_type_line, SYS_TYPE_TH42P},
    {"th42s", sys_type_line, SYS_TYPE_TH42S},
    {"th51", sys_type_line, SYS_TYPE_TH51},
    {"th52p", sys_type_line, SYS_TYPE_TH52P},
    {"th52s", sys_type_line, SYS_TYPE_TH52S},
    {"tobra", sys_type_line, SYS_TYPE_PARDO},
    {"touchscreen", simple, 17},
    {"turret", turret, 0},
    {"unit", unit, 0},
    {"version", version, 0},
    {"vesklo", sys_type_line, SYS_TYPE_VESKLO},
    {"vks40", sys_type_line, SYS_TYPE_VKS40},
    {"wga", sys_type_line, SYS_TYPE_WGA},
    {"wgaavg_k0", wga, WGA_AVG_K0},
    {"wgaavgk0", wga, WGA_AVG_K0},
    {"wgadisper", wga, WGA_DISPER},
    {"wgadmicenter", wga, WGA_DMI_CENTER},
    {"wgadmiscale", wga, WGA_DMI_SCALE},
    {"wgaimagerot", wga, WGA_IMAGE_ROT},
    {"wgalog", wga, WGA_LOG},
    {"wgamaterials", wga, WGA_MATERIALS},
    {"wgasi", sys_type_line, SYS_TYPE_RHW},
    {"wgasiinvertdata", simple, 10},
    {"wgasys", wga, WGA_SYS},
    {"wgasysinitper", wga, WGA_ZERO_GAGE_PER},
    {"wgatemperature", wga, WGA_TEMPERATURE},
    {"wgatiltcenter", wga, WGA_TILT_CENTER},
    {"wgazerogageper", wga, WGA_ZERO_GAGE_PER},
    {"wgazeroptpos", wga, WGA_ZERO_PT_POS},
    {"wmcomm", wm_comm, 0},
    {"wmmaxbuckets", wm_max_buckets, 0},
    {"wmmonopd", wm_mon_opd, 0},
    {"wmsysgain", wm_sys_gain, 0},
    {"wmtunerange", wm_limits, 0},
    {"wmtunerate", wm_limits, 1},
    {"wsklv", sys_type_line, SYS_TYPE_WSKLV},
    {"wsklvcan", sys_type_line, SYS_TYPE_WSKLVCAN},
    {"xaxisbacklash", simple, 4},
    {"yaxisbacklash", simple, 5},
    {"zaxisbacklash", simple, 3},
    {"zaxiscal", simple, 2},
    {"zcanclosedloop", simple, 7},
    {"zencoder", simple, 6},
    {"zoom", simple, 8},
};

// Compile-time check of the order that the binary search in sb_read_statement relies on; a keyword
// added out of order fails the build.
static_assert(std::is_sorted(std::begin(statements), std::end(statements),
                             [](const statement_t& a, const statement_t& b) {
                                 return a.keyword < b.keyword;
                             }));

} // namespace

void sb_light_presets(int system_type, int board, sys_wavelength_t (&w)[SYS_MAX_WAVELENGTHS])
{
    double first = 0;
    // VKS40 systems, then PARDO boards, then WGA boards each get one fixed first wavelength with
    // the remaining entries zeroed. Bandwidths are left as they were.
    if (system_type == SYS_TYPE_VKS40)
        first = 0.655e-6;
    else if (board == INSTR_BD_PARDO)
        first = 12.75e-6;
    else if (board == INSTR_BD_WGA)
        first = 9e-6;
    if (first != 0) {
        w[0].wavelength = first;
        for (int k = 1; k < SYS_MAX_WAVELENGTHS; ++k)
            w[k].wavelength = 0;
    } else if (board != INSTR_BD_CAN) {
        for (sys_wavelength_t& entry : w)
            entry = {0.6328e-6, 0};
    }
}

err_code_t sb_read_statement(sb_read_state_t* st, int entry)
{
    std::string_view word = sb_vocab_word(entry);
    const auto* end = std::end(statements);
    // Binary search by keyword text over the sorted table.
    const auto* found =
        std::lower_bound(std::begin(statements), end, word,
                         [](const statement_t& a, std::string_view w) { return a.keyword < w; });
    // A fresh reader gives each statement its own error, starting at 0.
    reader r(*st);
    // A vocabulary word with no table entry fails as "Unexpected token.".
    if (found == end || found->keyword != word)
        return r.syntax("Unexpected token.");
    // The handler's result is the statement's error code.
    return found->read(r, found->arg);
}
