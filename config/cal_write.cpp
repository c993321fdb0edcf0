/*
 * Turns one system record into the text of a calibration file and writes that text to disk.
 * sb_writeCal chooses the record and the target path and resets the message log. It then has
 * cal_text::build append keyword lines section by section, in a fixed order, to a single string. A
 * check during the build prints its message and keeps its code while the remaining sections still
 * run, and any code stops the write before a file is touched. Each number goes through exact(),
 * which picks a text that a read stores back as the very same value. Most lines are left out when
 * their values equal what a read leaves without them.
 */
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/directories.h"
#include "base/file_writer.h"
#include "base/one_of.h"
#include "base/text_utils.h"
#include "config/cal_file.h"
#include "config/cal_lexer.h"
#include "config/cal_statements.h"
#include "config/sys_names.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

// State shared by one write: the target path that every message names, and a message count whose
// address sb_print_message receives. sb_writeCal resets both at the start of each write.
struct write_messages {
    std::string target;
    int count = 0;
} write_log;

std::string format(const char* fmt, ...) U_PRINTF_FORMAT(1, 2);
// printf-style formatting into a std::string through sb_format_va. va_end runs before the return
// so the argument list is always closed.
std::string format(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string text = sb_format_va(fmt, args);
    va_end(args);
    return text;
}

// The text of a number that the reader turns back into the stored value:
// the file's own format where that is exact, else the fewest digits that
// are. back(v) tells whether the reader, given v, stores the value again;
// shown is the value in the file's unit. Values that no text gives back
// (those not set by a read) keep the file's format.
template <class Back> std::string exact(const char* fmt, double shown, Back back)
{
    // The file's own format is tried first. Infinities and NaN are returned as they are, because
    // no search over digits can read them back.
    std::string text = format(fmt, shown);
    if (!std::isfinite(shown) || back(std::strtod(text.c_str(), nullptr)))
        return text;
    // Candidates are shown itself at index 0, then its three nearest neighbours upward at 1, 3 and
    // 5 and downward at 2, 4 and 6. When shown is v/scale, rounding can make a neighbour the value
    // whose text multiplies back to v exactly.
    double candidates[7] = {shown};
    double up = shown;
    double down = shown;
    for (int k = 1; k < 7; k += 2) {
        up = std::nextafter(up, HUGE_VAL);
        down = std::nextafter(down, -HUGE_VAL);
        candidates[k] = up;
        candidates[k + 1] = down;
    }
    // Digit counts go from 6 to 17, and 17 significant digits are enough to carry any double. The
    // first text that reads back wins, so the shortest one is kept, trying shown itself before its
    // neighbours at each count.
    for (int digits = 6; digits <= 17; ++digits)
        for (double c : candidates) {
            std::string t = format("%.*g", digits, c);
            if (back(std::strtod(t.c_str(), nullptr)))
                return t;
        }
    // When nothing reads back, the file's format is kept, so the file is still written.
    return text;
}

std::string real(const char* fmt, double v)
{
    // A double field: the parsed text must equal v exactly.
    return exact(fmt, v, [v](double r) { return r == v; });
}
// Every range of the reader's single-precision fields lies within FLT_MAX.
std::string real(const char* fmt, float v)
{
    // The range test comes before the cast, because converting a double outside float range to
    // float is undefined. Example: "3.5e38" is rejected here instead of becoming some float.
    return exact(fmt, v, [v](double r) { return std::fabs(r) <= FLT_MAX && static_cast<float>(r) == v; });
}
// A double field that the reader fills at single precision.
std::string single(const char* fmt, double v)
{
    // The reader rounds the file value to float and widens it again, so the check follows the same
    // two steps.
    return exact(fmt, v, [v](double r) { return static_cast<double>(static_cast<float>(r)) == v; });
}
// A field that the reader fills with the file value times scale.
std::string scaled(const char* fmt, double v, double scale)
{
    // The file shows v/scale and the reader multiplies by scale. Example: 6.328e-7 m with scale
    // 1e-6 is written as 0.632800, and that text is accepted only if strtod of it times 1e-6
    // equals v again.
    return exact(fmt, v / scale, [v, scale](double r) { return r * scale == v; });
}

bool starts_word(char c)
{
    // An unquoted word must begin with an ASCII letter or a path separator.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || pf_is_path_separator(c);
}

// A text as the reader takes it back: quoted when it holds blanks or does
// not begin as an optional name must. A text longer than a quoted one can
// be came from a plain word, and stays one.
std::string text(const char* s, bool quote = false)
{
    // Example with quote false: COM1 stays plain, while 1abc, an empty text and a b are all
    // quoted. With quote true, a text is plain only when it has no blanks and is longer than
    // SB_MAX_QUOTED.
    bool blanks = std::strpbrk(s, " \t") != nullptr;
    bool plain = s[0] != '\0' && !blanks && (std::strlen(s) > SB_MAX_QUOTED || (!quote && starts_word(s[0])));
    return plain ? std::string(s) : "\"" + std::string(s) + "\"";
}

// Builds the whole file in out_. Each section method appends its lines, check keeps the most
// recent error code, and build returns that code once every section has run.
class cal_text {
  public:
    explicit cal_text(const sysinfo_t* si) : si_(si) {}
    err_code_t build();
    const std::string& out() const { return out_; }

  private:
    void line(const std::string& keyword, const std::string& values)
    {
        // The keyword is padded on the left side to 22 columns and followed by two spaces, so the
        // values line up in a column.
        out_ += format("%-22s  ", keyword.c_str()) + values + "\n";
    }
    void alone(const char* keyword) { out_ += std::string(keyword) + "\n"; }
    // Prints the message now and keeps the code. A later check overwrites the code, but the build
    // carries on, so all problems are reported in one pass.
    void check(err_code_t code, const char* message)
    {
        sb_write_error("%s", message);
        result_ = code;
    }
    void identity();
    void camera();
    void light();
    void llc();
    void scanner();
    void mags();
    void wga();
    void motion();
    void pid_vals();
    void wave_monitor();
    void tail();

    const sysinfo_t* si_;
    std::string out_;
    err_code_t result_ = 0;
};

void cal_text::identity()
{
    const sysinfo_t* si = si_;
    // quote=true: the name is quoted unless it has no blanks and is too long to be a quoted text.
    if (si->instrName != nullptr)
        line("InstrName", text(si->instrName, true));
    if (si->unit != 0)
        line("Unit", format("%d", si->unit));
    int type = si->systemType;
    // Accepted types are 4 to 8 and 10 to SYS_TYPE_SPECIAL. Any other type is reported, but the
    // line is still written with the name that sb_system_type_name gives.
    if (!(type >= 4 && type <= 8) && !(type >= 10 && type <= SYS_TYPE_SPECIAL))
        check(ERR_SB_CAL_INFO_INCOMPLETE, "System type undefined.");
    // yyww is split into two two-digit fields, so 2315 is written as 23  15. A serial marked R
    // gets a trailing R.
    line(type == SYS_TYPE_SPECIAL ? "Special" : sb_system_type_name(type),
         format("%02d  %02d  %d  %s", si->yyww / 100, si->yyww % 100, si->serialNumber,
                si->serialR ? "R" : ""));
    line("Version", format("%s  %d  %s", sb_fg_type_name(si->fgType), si->fgVersion,
                           sb_board_type_name(si->instrBdType)));
    // Only a CAN board carries a MAC address, written as six bytes of two hex digits each. A
    // missing canInfo is reported, and the line is left out.
    if (si->instrBdType == INSTR_BD_CAN) {
        if (si->canInfo == nullptr) {
            check(ERR_INVALID_PARAM, "canInfo = NULL");
        } else {
            const std::uint8_t* m = si->canInfo->mac;
            line("MacAddress",
                 format("%2.2X  %2.2X  %2.2X  %2.2X  %2.2X  %2.2X", m[0], m[1], m[2], m[3], m[4], m[5]));
        }
    }
    if (si->instrComm != nullptr)
        line("InstrComm", text(si->instrComm));
}

void cal_text::camera()
{
    const sysinfo_t* si = si_;
    int board = si->instrBdType;
    int cam = si->cameraType;
    // A known camera is any nonzero type up to CAMERA_A504K other than CAMERA_INFRACAMA.
    bool known = cam != 0 && cam != CAMERA_INFRACAMA && cam <= CAMERA_A504K;
    if (!known && board != INSTR_BD_NONE)
        check(ERR_SB_CAL_INFO_INCOMPLETE, "Camera Type undefined.");
    const std::uint8_t* cfg = si->cameraConfig;
    // Without a board, a camera that has no keyword is left out: the reader
    // would refuse its name.
    if (known || board != INSTR_BD_NONE) {
        std::string type = sb_camera_type_name(cam);
        bool custom = cam == CAMERA_CUSTOM;
        // At most one extra value follows the type: the interlace byte or the field-control byte,
        // depending on the board, and it is written only when nonzero.
        if ((board == INSTR_BD_YQKL || board == INSTR_BD_WGA) && cfg[interlaceFlag] != 0)
            type += format("  %d", cfg[interlaceFlag]);
        else if ((board == INSTR_BD_KLV || board == INSTR_BD_KEZ) && cfg[fieldCtrl] != 0)
            type += format("  %d", cfg[fieldCtrl]);
        else if (custom && (board == INSTR_BD_CAN || board == INSTR_BD_NOTNEEDED) && cfg[interlaceFlag] != 0)
            type += format("  %d", cfg[interlaceFlag]);
        line("Camera Type", type);
    }
    if (si->cameraFile[0] != nullptr) {
        // Names are written up to the last one; an empty second slot is NULL.
        int last = si->cameraFile[1] != nullptr ? 1 : 0;
        for (int k = 2; k < SYS_MAX_CAMERA_FILES && si->cameraFile[k] != nullptr; ++k)
            last = k;
        std::string names = text(si->cameraFile[0]);
        for (int k = 1; k <= last; ++k)
            names += si->cameraFile[k] == nullptr ? " NULL" : "  " + text(si->cameraFile[k]);
        line("Camera File", names);
    }
    if (cam == CAMERA_CUSTOM) {
        // Custom config: two bytes on KLV and KEZ boards, and eight on YQKL and WGA boards in the
        // order 2 to 6, 8, 7, 9. Other boards get no line.
        if (board == INSTR_BD_KLV || board == INSTR_BD_KEZ)
            line("Camera Config", format("%d  %d", cfg[0], cfg[1]));
        else if (board == INSTR_BD_YQKL || board == INSTR_BD_WGA)
            line("Camera Config", format("%d  %d  %d  %d  %d  %d  %d  %d", cfg[2], cfg[3], cfg[4], cfg[5],
                                         cfg[6], cfg[8], cfg[7], cfg[9]));
    }
    if (si->cameraDark > 0)
        line("Camera Dark", format("%d", si->cameraDark));
    if (si->cameraAlign != 0)
        line("Camera Align", sb_camera_align_name(si->cameraAlign));
    if (si->cameraPll != 1)
        line("Camera PLL", format("%d", si->cameraPll));
    // The bad-pixel list ends at the first entry whose x, read as a signed 16-bit value, is
    // negative.
    if (static_cast<std::int16_t>(si->badPixel[0].x) >= 0) {
        std::string pixels;
        for (int k = 0; k < SYS_MAX_BAD_PIXELS && static_cast<std::int16_t>(si->badPixel[k].x) >= 0; ++k) {
            pixels += format("%s[%d,%d]", k % 6 == 0 ? "" : " ", si->badPixel[k].x, si->badPixel[k].y);
            // A line is flushed after every sixth pixel, at the end of the array and before the
            // terminator. Example: 8 pixels give one line of 6 and one line of 2.
            if (k % 6 == 5 || k + 1 == SYS_MAX_BAD_PIXELS ||
                static_cast<std::int16_t>(si->badPixel[k + 1].x) < 0) {
                line("Camera BPixels", pixels);
                pixels.clear();
            }
        }
    } else if (si->bpixFlag != 0 || si->bpixFile != nullptr) {
        // Camera Bpix is written only when there is no bad-pixel list, with the file name added
        // after the flag when one is set.
        line("Camera Bpix", format("%d", si->bpixFlag) +
                                (si->bpixFile != nullptr ? "  " + text(si->bpixFile) : std::string()));
    }
    if (si->cameraOptions != 0)
        line("Camera Options", format("%d", si->cameraOptions));
    // A ramp config equal to SB_RAMP_CONFIG_DEFAULT is left out.
    if (si->rampConfigFile != nullptr && std::strcmp(si->rampConfigFile, SB_RAMP_CONFIG_DEFAULT) != 0)
        line("Ramp Config", text(si->rampConfigFile));
}

// Wavelengths are held in metres and written in micrometres with six decimals, through scaled so
// that they read back exactly.
std::string wavelength_text(double metres) { return scaled("%.6f", metres, 1e-6); }

bool same_wavelength(const sys_wavelength_t& a, const sys_wavelength_t& b)
{
    return a.wavelength == b.wavelength && a.bandwidth == b.bandwidth;
}

// The wavelengths of a new record, which a file without a Light line leaves.
bool default_light(const sysinfo_t* si)
{
    // A new record holds SYS_DEFAULT_WAVELENGTH with zero bandwidth in the first slot, and zeros
    // in all the others.
    const sys_wavelength_t fresh[SYS_MAX_WAVELENGTHS] = {{SYS_DEFAULT_WAVELENGTH, 0}};
    for (int k = 0; k < SYS_MAX_WAVELENGTHS; ++k)
        if (!same_wavelength(si->wavelength[k], fresh[k]))
            return false;
    return si->lightType == LIGHT_HENE;
}

// Whether a Light line holding the record's first `entries` wavelengths reads
// back to all four: the board's presets decide what the others become.
bool light_reads_back(const sysinfo_t* si, int entries)
{
    // The check starts from the same presets a Light line starts from. Every slot past the written
    // entries must already equal its preset, because only the written entries replace presets.
    sys_wavelength_t back[SYS_MAX_WAVELENGTHS] = {{SYS_DEFAULT_WAVELENGTH, 0}};
    sb_light_presets(si->systemType, si->instrBdType, back);
    for (int k = entries; k < SYS_MAX_WAVELENGTHS; ++k)
        if (!same_wavelength(si->wavelength[k], back[k]))
            return false;
    return true;
}

void cal_text::light()
{
    const sysinfo_t* si = si_;
    // Light types from LIGHT_HENE to LIGHT_LED are known. An unknown type is reported when a board
    // is set, and left out without any message when there is none.
    bool known = si->lightType >= LIGHT_HENE && si->lightType <= LIGHT_LED;
    if (!known && si->instrBdType != INSTR_BD_NONE)
        check(ERR_SB_CAL_INFO_INCOMPLETE, "Light Type undefined.");
    if (!known && si->instrBdType == INSTR_BD_NONE)
        return;
    std::string values;
    int entries = 0;
    // The list ends at the first zero wavelength. An entry with a bandwidth is written as
    // [wavelength,bandwidth].
    for (; entries < SYS_MAX_WAVELENGTHS; ++entries) {
        const sys_wavelength_t& w = si->wavelength[entries];
        if (w.wavelength == 0)
            break;
        if (entries > 0)
            values += " ";
        if (w.bandwidth != 0)
            values += "[" + wavelength_text(w.wavelength) + "," + wavelength_text(w.bandwidth) + "]";
        else
            values += wavelength_text(w.wavelength);
    }
    // Where the board presets all four wavelengths, no Light line gives back
    // the single one of a record that no Light line set; leaving the line out
    // does, unless the board requires it.
    const bool required = si->instrBdType == INSTR_BD_YQKL || si->instrBdType == INSTR_BD_PARDO;
    // Example: a record that no Light line set, on a board that presets all four slots, fails
    // light_reads_back, so no line is written.
    if (!required && default_light(si) && !light_reads_back(si, entries))
        return;
    line(format("Light %s", sb_light_type_name(si->lightType)), values);
}

void cal_text::llc()
{
    const sysinfo_t* si = si_;
    const llc_cfg_t* b = si->llc;
    // The instrument needs a port unless it is PARDO, which is written without one.
    if (si->llcInstrType != 0 && (si->llcInstrPort != nullptr || si->llcInstrType == LLC_INSTR_PARDO)) {
        std::string v = sb_llc_instr_name(si->llcInstrType);
        if (si->llcInstrType != LLC_INSTR_PARDO)
            v += "  " + text(si->llcInstrPort);
        line("LLC Instr", v);
    }
    // A range is written where it differs from what a read leaves without one.
    bool differs[2] = {false, false};
    for (int k = 0; k < 2; ++k) {
        int range[2] = {0, 0};
        bool forced = false;
        // range holds what a read leaves in block k when no LLC Range line is given. When the
        // board forces its own range, writing one would make no difference, so the block is never
        // marked.
        bool has_default = sb_llc_default_range(si, k, range, &forced);
        if (forced)
            continue;
        differs[k] = b[k].rangeMin != range[0] || b[k].rangeMax != range[1];
        (void)has_default;
    }
    // The second block is written only when both its bounds are within 4096.
    differs[1] = differs[1] && b[1].rangeMin <= 4096 && b[1].rangeMax <= 4096;
    if (differs[0] || differs[1]) {
        // The second pair can only follow the first one, so block 0 is always written whenever the
        // line appears.
        std::string v = format("%d  %d", b[0].rangeMin, b[0].rangeMax);
        if (differs[1])
            v += format("  %d  %d", b[1].rangeMin, b[1].rangeMax);
        line("LLC Range", v);
    }
    // Two values are written when block 1 has a config. Otherwise one value is written, and only
    // when block 0 differs from 1.
    if (b[1].config != 0)
        line("LLC Config", format("%d  %d", b[0].config, b[1].config));
    else if (b[0].config != 1)
        line("LLC Config", format("%d", b[0].config));
    // An LED light always gets its frequency. Any other light gets it only when the frequency is
    // not 35000.
    if (si->lightType == LIGHT_LED || b[0].ledFreq != 35000)
        line("LLC Freq", format("%d", b[0].ledFreq));
    if (b[0].alignModePct != 100.0f)
        line("LLC AlignModePct", real("%g", b[0].alignModePct));
    // The listed system types always get a target line. Any other type gets one only when the
    // target is not 150.
    if (u_one_of(si->systemType, {4, 8, 26, 18, 19, 30, 23, 25, 33, 27, 32}) || b[0].target != 150)
        line("LLC Target", format("%d", b[0].target));
    if (si->llcOptions != 0)
        line("LLC Options", format("%d", si->llcOptions));
    // Writes one array field of both blocks. Nothing is written when all four values are zero, and
    // the second pair is added only when it is nonzero.
    auto pairs = [&](const char* keyword, std::uint16_t const(llc_cfg_t::*field)[2]) {
        const std::uint16_t* one = b[0].*field;
        const std::uint16_t* two = b[1].*field;
        bool second = two[0] != 0 || two[1] != 0;
        if (one[0] == 0 && one[1] == 0 && !second)
            return;
        std::string v = format("%d  %d", one[0], one[1]);
        if (second)
            v += format("  %d  %d", two[0], two[1]);
        line(keyword, v);
    };
    pairs("LLC AvgCurLimit", &llc_cfg_t::avgCurLimit);
    pairs("LLC FwdVoltage", &llc_cfg_t::fwdVoltage);
}

void cal_text::scanner()
{
    const sysinfo_t* si = si_;
    // A negative pztPwr means the field was not set.
    if (si->pztPwr >= 0)
        line("PztPwr", format("%d", si->pztPwr));
    if (si->adcClock != 0)
        line("ADC Clock", format("%d", si->adcClock));
    const pifoc_info_t* p = si->pifocInfo;
    // A gain of 0 tells that no Pifoc or PztId line made the record.
    if (p != nullptr && p->gain != 0) {
        // Gain and beta follow the serial for the listed system types, or when either value
        // differs exactly from 0.928655 or 0.0144.
        bool values =
            u_one_of(si->systemType, {5, 7, 11, 20, 13, 16}) || p->gain != 0.928655 || p->beta != 0.0144;
        std::string v = format("%d", p->serial);
        if (values)
            v += "  " + real("%.6f", p->gain) + "  " + real("%.6f", p->beta);
        line("Pifoc", v);
    }
    if (si->pifocPolarity != 0)
        line("PifocPolarity", format("%d", si->pifocPolarity));
    if (p != nullptr && p->pifocType != 0)
        line("PifocType", format("%d", p->pifocType));
}

void cal_text::mags()
{
    const sysinfo_t* si = si_;
    // For these system types, the magnification lines are always written with at least two
    // entries.
    bool always = u_one_of(si->systemType, {14, 21, 17, 16});
    // Writes one magnification line and returns whether it did. anyway forces a line of values
    // when nMags is positive even if every value is zero.
    auto write = [&](const char* keyword, const double* m, bool anyway) {
        int n = si->nMags;
        bool nonzero = false;
        for (int k = 0; k < n && k < SYS_MAX_MAGS; ++k)
            nonzero = nonzero || m[k] != 0;
        if (always && n < 2)
            n = 2;
        else if (!always && !nonzero && !(anyway && n > 0))
            return false;
        std::string v;
        for (int k = 0; k < n && k < SYS_MAX_MAGS; ++k)
            v += (k > 0 ? "  " : "") + real("%6.4f", m[k]);
        line(keyword, v);
        return true;
    };
    bool sys = write("SysMag", si->sysMag, false);
    // NomMag is forced when SysMag was left out. Example: nMags 3 and all zeros give no SysMag,
    // then NomMag  0.0000  0.0000  0.0000.
    write("NomMag", si->nomMag, !sys);
    if (si->cameraSplitAxis == 1 || si->cameraSplitAxis == 2)
        line(si->cameraSplitAxis == 1 ? "Camera SplitX" : "Camera SplitY",
             format("%d  %d", si->cameraSplit[0], si->cameraSplit[1]));
    // n_mags only gates the loop: with no magnifications, no Camera Trans line is written.
    int n_mags = always && si->nMags < 2 ? 2 : si->nMags;
    for (int k = 0; k < SYS_MAX_MAGS && n_mags > 0; ++k) {
        const cam_trans_t& t = si->cameraTrans[k];
        // Under a split axis, every row below nMags is written. Beyond that, only rows with an
        // offset are written.
        if ((si->cameraSplitAxis != 0 && k < si->nMags) || t.dx != 0 || t.dy != 0)
            line("Camera Trans", format("%d  %d  %d", k, t.dx, t.dy));
    }
}

std::string period_text(std::int64_t seconds)
{
    // Seconds become d:hh:mm:ss, so 90061 is written as 1:01:01:01.
    return format("%d:%02d:%02d:%02d", static_cast<int>(seconds / 86400),
                  static_cast<int>(seconds % 86400 / 3600), static_cast<int>(seconds % 3600 / 60),
                  static_cast<int>(seconds % 60));
}

void cal_text::wga()
{
    const wga_info_t* w = si_->wgaInfo;
    if (w == nullptr)
        return;
    // The tables hold SYS_MAX_MAGS rows, whatever the count says.
    const int n_mags = std::clamp(si_->nMags, 0, SYS_MAX_MAGS);
    if (w->materialsFile != nullptr && w->materialsFile[0] != '\0')
        line("WGAMaterials", text(w->materialsFile));
    // Coefficients that no line gave stay out: the reader takes no infinity.
    bool sys_given = true;
    // A coefficient of HUGE_VAL was never given, and WGASys is written only when all four were
    // given.
    for (double c : w->sysCoef)
        sys_given = sys_given && c < HUGE_VAL;
    if (sys_given)
        line("WGASys", real("%.8g", w->sysCoef[0]) + "  " + real("%.8g", w->sysCoef[1]) + "  " +
                           real("%.8g", w->sysCoef[2]) + "  " + real("%.8g", w->sysCoef[3]));
    line("WGADmiScale", real("%.8g", w->dmiScale));
    line("WGAImageRot", real("%.8g", w->imageRot));
    // The second zero-point value is written only with the first.
    if (w->zeroPtPos[0] < HUGE_VAL)
        line("WGAZeroPtPos",
             real("%g", w->zeroPtPos[0]) +
                 (w->zeroPtPos[1] < HUGE_VAL ? "  " + real("%.6g", w->zeroPtPos[1]) : std::string()));
    auto rows = [&](const char* keyword, const double(*table)[WGA_N_DISPER]) {
        for (int k = 0; k < n_mags; ++k) {
            int n = 0;
            while (n < WGA_N_DISPER && table[k][n] < FLT_MAX)
                ++n;
            if (n < 2)
                continue;
            std::string v = format("%d", k);
            for (int j = 0; j < n; ++j)
                v += "  " + real("%.6g", table[k][j]);
            line(keyword, v);
        }
    };
    rows("WGADisper", w->disper);
    rows("WGAAvg_K0", w->avgK0);
    for (int k = 0; k < n_mags; ++k)
        line("WGADmiCenter",
             format("%d  ", k) + real("%.3g", w->dmiCenter[k].x) + "  " + real("%.3g", w->dmiCenter[k].y));
    for (int k = 0; k < n_mags; ++k)
        line("WGATiltCenter",
             format("%d  ", k) + real("%.3g", w->tiltCenter[k].x) + "  " + real("%.3g", w->tiltCenter[k].y));
    line("WGAZeroGagePer", period_text(w->zeroGagePeriod));
    line("WGATemperature", period_text(w->temperaturePeriod) + "   " + real("%0.2f", w->temperatureTol));
    if (w->logFile != nullptr && w->logFile[0] != '\0') {
        std::string v = text(w->logFile);
        // Both log limits are written when either differs from 1000000 and 500000.
        if (w->logLimit != 1000000 || w->logKeep != 500000)
            v += format("  %d  %d", w->logLimit, w->logKeep);
        line("WGALog", v);
    }
}

void cal_text::motion()
{
    const sysinfo_t* si = si_;
    // 0 and 1 both count as an unset scale. The second value is written when it is set, and then
    // the first value is written with it.
    if (si->scanCal[1] != 0 && si->scanCal[1] != 1)
        line("ScanCal", real("%g", si->scanCal[0]) + "  " + real("%g", si->scanCal[1]));
    else if (si->scanCal[0] != 0 && si->scanCal[0] != 1)
        line("ScanCal", real("%g", si->scanCal[0]));
    // The default turret is (0, 5). The second value is written only when it is not 5.
    if (si->turret[0] != 0 || si->turret[1] != 5)
        line("Turret", si->turret[1] == 5 ? format("%d", si->turret[0])
                                          : format("%d  %d", si->turret[0], si->turret[1]));
    if (si->zoom != 0)
        line("Zoom", format("%d", si->zoom));
    // Each Ignore line stands alone and is written only when the matching expect flag is false.
    if (!si->expectDualBrushMotor)
        alone("IgnoreDualBrushMotor");
    if (!si->expectLaps)
        alone("IgnoreLAPS");
    if (!si->expectWand)
        alone("IgnoreWand");
    if (!si->expectFocusNdw)
        alone("IgnoreFocusNDW");
    if (!si->expectZoom)
        alone("IgnoreZoom");
    if (!si->expectPzt)
        alone("IgnorePZT");
    if (si->ringSpot == 1)
        alone("RingSpot");
    if (si->diffDiskRate != -1)
        line("DiffDiskRate", real("%g", si->diffDiskRate));
    if (si->diffDiskFraction != 0.85f)
        line("DiffDiskFraction", real("%g", si->diffDiskFraction));
    if (si->xAxisBacklash != 0)
        line("XAxisBacklash", single("%g", si->xAxisBacklash));
    if (si->yAxisBacklash != 0)
        line("YAxisBacklash", single("%g", si->yAxisBacklash));
    if (si->zAxisCal != 0 && si->zAxisCal != 1)
        line("ZAxisCal", real("%g", si->zAxisCal));
    // 0 is a backlash of its own; only the reset's 5 may stay out.
    if (si->zAxisBacklash != 5)
        line("ZAxisBacklash", single("%g", si->zAxisBacklash));
    if (si->zEncoder != 0)
        line("ZEncoder", format("%d", si->zEncoder));
    if (si->zExternalClosedLoop != 0)
        line("ZCanClosedLoop", format("%d", si->zExternalClosedLoop));
    // A row is written up to its last value that a read would not leave as
    // it is; a complete row is all eight.
    for (int k = 0; k < SYS_N_SDC_ROWS; ++k) {
        const sdc_cal_t& r = si->sdcCal[k];
        // FLT_MAX marks an unset value in the first six fields, and 0 marks an unset value in G
        // and H.
        const float floats[6] = {r.sdcA, r.sdcB, r.sdcC, r.sdcD, r.sdcE, r.sdcF};
        int n = 0;
        for (int j = 0; j < 6; ++j)
            if (floats[j] != FLT_MAX)
                n = j + 1;
        // n is the length of the row up to its last set value, and values before that are written
        // even when unset. Example: A to C set and H nonzero give n = 8.
        if (r.sdcG != 0)
            n = 7;
        if (r.sdcH != 0)
            n = 8;
        if (n == 0)
            continue;
        std::string v = format("%d", k);
        for (int j = 0; j < n && j < 6; ++j)
            v += "  " + real("%g", floats[j]);
        if (n > 6)
            v += "  " + real("%g", r.sdcG);
        if (n > 7)
            v += "  " + real("%g", r.sdcH);
        line("SdcCal", v);
    }
    // These factors are always written for SYS_TYPE_VESKLO. Any other type gets them only when
    // they differ from 1.
    if (si->systemType == SYS_TYPE_VESKLO || si->radCrvFocCal != 1.0f)
        line("RadCrvFocCal", real("%g", si->radCrvFocCal));
    if (si->systemType == SYS_TYPE_VESKLO || si->radCrvPwrCal != 1.0f)
        line("RadCrvPwrCal", real("%g", si->radCrvPwrCal));
    if (si->invertData != 0 || u_one_of(si->systemType, {14, 16, 17}))
        line("InvertData", format("%d", si->invertData));
    if (si->noIntensAvg)
        alone("NoIntensAvg");
    if (si->touchScreen)
        alone("TouchScreen");
    if (si->motionCtrlFile != nullptr && si->motionCtrlKind != nullptr)
        line("MotionCtrl", text(si->motionCtrlFile) + "  " + text(si->motionCtrlKind));
    if (si->posInstrType != 0 && si->posInstrDevice != nullptr) {
        std::string v = std::string(sb_posinstr_name(si->posInstrType)) + "  " + text(si->posInstrDevice);
        if (si->posInstrConfig != nullptr)
            v += "  " + text(si->posInstrConfig);
        line("PosInstr", v);
    }
    if (si->tempSensorType != 0 && si->tempSensorPort != nullptr)
        line("TempSensor",
             std::string(sb_temp_sensor_name(si->tempSensorType)) + "  " + text(si->tempSensorPort));
    if (si->pendentMenu != nullptr)
        line("PendentMenu", text(si->pendentMenu));
    static const char axes[] = "ABPRTXYZ";
    // Each axis index picks its letter from axes, and an axis with no compensation file gets no
    // line.
    for (int k = 0; k < SYS_N_AXES; ++k)
        if (si->axisComp[k] != nullptr)
            line(format("AxisComp_%c", axes[k]), text(si->axisComp[k]));
}

std::string pid_text(const pid_set_t& p)
{
    // Six integers, then four floats, in the order the fields are listed.
    return format("%d  %d  %d  %d  %d  %d", p.p1, p.p2, p.p3, p.p4, p.flag, p.p5) + "  " +
           real("%g", p.f[0]) + "  " + real("%g", p.f[1]) + "  " + real("%g", p.f[2]) + "  " +
           real("%g", p.f[3]);
}

bool same_set(const pid_set_t& a, const pid_set_t& b)
{
    // The float arrays are compared byte for byte, so 0 and -0 count as different.
    return a.p1 == b.p1 && a.p2 == b.p2 && a.p3 == b.p3 && a.p4 == b.p4 && a.flag == b.flag && a.p5 == b.p5 &&
           std::memcmp(a.f, b.f, sizeof a.f) == 0;
}

// Sets equal to the not-given values stay out when both are; otherwise
// every set that differs from the zeros of a new record is written, so that
// a read gives both back.
void cal_text::pid_vals()
{
    static const char axes[] = "ABPRTXYZ";
    // A set with these values counts as not given, and an axis is skipped only when both of its
    // sets equal it.
    const pid_set_t unset = {700, 0, 15050, 0, 0, 0, {0, 0, 0, 0}};
    const pid_set_t zero = {};
    for (int k = 0; k < SYS_N_AXES; ++k) {
        const pid_vals_t* p = si_->pidVals[k];
        if (p == nullptr || (same_set(p->fast, unset) && same_set(p->slow, unset)))
            continue;
        if (same_set(p->fast, p->slow)) {
            // When the two sets are equal, one line without Fast or Slow is written, with two
            // spaces after the keyword instead of the column padding.
            out_ += format("PidVals_%c  ", axes[k]) + pid_text(p->fast) + "\n";
            continue;
        }
        if (!same_set(p->fast, zero))
            line(format("PidVals_%c Fast", axes[k]), pid_text(p->fast));
        if (!same_set(p->slow, zero))
            line(format("PidVals_%c Slow", axes[k]), pid_text(p->slow));
    }
}

void cal_text::wave_monitor()
{
    const sysinfo_t* si = si_;
    if (si->wmComm != nullptr)
        line("wmComm", text(si->wmComm));
    if (si->wmSysGain > 0)
        line("wmSysGain", real("%f", si->wmSysGain));
    if (si->wmMonOPD > 0)
        line("wmMonOPD", real("%f", si->wmMonOPD));
    // The file shows the stored value divided by 1e9, with the second element written first.
    // Nothing is written when the second element is not positive or is infinite.
    auto limits = [&](const char* keyword, const double* v) {
        if (v[1] > 0 && v[1] < HUGE_VAL)
            line(keyword, scaled("%.3f", v[1], 1e9) + "  " + scaled("%.3f", v[0], 1e9));
    };
    limits("wmTuneRange", si->wmTuneRange);
    limits("wmTuneRate", si->wmTuneRate);
    if (si->wmMaxBuckets[0] != 1900 || si->wmMaxBuckets[1] != INT32_MAX) {
        // The largest size stands as 2048 MiB, which the reader takes back.
        std::int64_t mib = (std::int64_t{si->wmMaxBuckets[1]} + 1048575) / 1048576;
        line("wmMaxBuckets", format("%d  %d", si->wmMaxBuckets[0], static_cast<int>(mib)));
    }
    if (si->wgasiInvertData != 0)
        line("WgasiInvertData", format("%d", si->wgasiInvertData));
    if (si->absWaveMeterPort != nullptr && si->absWaveMeterPort[0] != '\0')
        line("AbsWaveMeter", format("%d  ", si->absWaveMeter) + text(si->absWaveMeterPort));
    if (si->dynWaveGen != nullptr)
        line("DynWaveGen",
             format("%d  %d  %d", si->dynWaveGen->id, si->dynWaveGen->channel, si->dynWaveGen->code));
}

void cal_text::tail()
{
    const sysinfo_t* si = si_;
    if (const klv_enc_zoom_t* z = si->klvEncZoom; z != nullptr) {
        // The config line is written whenever the zoom block exists. The other lines follow only
        // when their values are set.
        line("KlvEncZoomConfig", format("%d", z->config));
        if (z->backlash != 0)
            line("KlvEncZoomBacklash", format("%d", z->backlash));
        if (z->progLim[0] > 0 || z->progLim[1] > 0)
            line("KlvEncZoomProgLim", format("%d  %d", z->progLim[0], z->progLim[1]));
        if (z->wandLim[0] > 0 || z->wandLim[1] > 0)
            line("KlvEncZoomWandLim", format("%d  %d", z->wandLim[0], z->wandLim[1]));
        if (z->nStdMags > 0) {
            std::string v;
            for (int k = 0; k < z->nStdMags && k < SYS_MAX_MAGS; ++k)
                v += (k > 0 ? "  " : "") + real("%g", z->stdMags[k]);
            line("KlvEncZoomStdMags", v);
        }
        if (z->calFile != nullptr)
            line("KlvEncZoomCalFile", text(z->calFile));
    }
    auto radius = [&](const char* keyword, const radius_scale_t& r) {
        // Each radius scale is written in full when any of its fields is set or marked as given.
        if (r.given == 1 || r.enabled == 1 || r.p1 > 0 || r.p2 > 0 || r.p3 > 0 || r.n != 0)
            line(keyword, format("%d  ", r.enabled) + real("%g", r.p1) + "  " + real("%g", r.p2) +
                              format("  %d  ", r.n) + real("%g", r.p3));
    };
    radius("EncodedRadiusScale", si->encodedRadiusScale);
    radius("IntfRadiusScale", si->intfRadiusScale);
    // The timeout is written as h:mm:ss unless it is 14400. Example: 3725 seconds are written as
    // 1:02:05.
    if (si->sleepTimeout != 14400)
        line("SleepTimeout", format("%d:%02d:%02d", si->sleepTimeout / 3600, si->sleepTimeout % 3600 / 60,
                                    si->sleepTimeout % 60));
}

err_code_t cal_text::build()
{
    // The header line comes first, followed by the sections in a fixed order. result_ holds the
    // code of the last failed check.
    out_ = "# Vorn System Calibration File\n";
    identity();
    camera();
    light();
    llc();
    scanner();
    mags();
    wga();
    motion();
    pid_vals();
    wave_monitor();
    tail();
    return result_;
}

std::string host_error_text(int code)
{
    char buffer[512];
    // The std::string is built from the text before buffer goes out of scope.
    return u_system_error_text(code, buffer);
}

} // namespace

// Formats the message and prints it under a heading that names the current target from write_log.
void sb_write_error(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    std::string message = sb_format_va(fmt, args);
    va_end(args);
    sb_print_message(&write_log.count, "Error writing system calibration file",
                     " \"" + write_log.target + "\":\n", message);
}

err_code_t sb_writeCal(int index, const char* target)
{
    // The index is checked before sysinfo is indexed, and this failure goes to gl_PrintHook
    // because no target is known yet.
    if (index < 0 || index >= SYS_MAX_SYSTEMS) {
        gl_PrintHook("sb_writeCal() failed - %s\n", err_name(ERR_PARAM_OUT_OF_RANGE));
        return ERR_PARAM_OUT_OF_RANGE;
    }
    sysinfo_t* si = &sysinfo[index];
    std::string name;
    if (target != nullptr && target[0] != '\0') {
        name = target;
    } else {
        // Without a configuration directory, the file goes in the current directory under the
        // machine file name for calUnit.
        const char* dir = u_config_dir();
        name = pf_path_join(dir != nullptr ? dir : ".", u_machine_file_name(si->calUnit));
    }
    // Reset before any message is printed, so every message names this target and the count starts
    // from zero.
    write_log = {name, 0};
    // A descriptor that a caller left open on the file would keep the old
    // file alive (and, on Windows, refuse its replacement).
    if (si->calFd > 0)
        pf_close_descriptor(si->calFd);
    // Cleared even when no descriptor was open.
    si->calFd = 0;

    cal_text text(si);
    err_code_t result = text.build();
    // Messages have already been printed by check, and the existing file is left as it is.
    if (result != 0)
        return result;
    const std::string& bytes = text.out();
    // The callback writes the whole text in one call. A short write returns ERR_CANT_WRITE_FILE,
    // and r.stage tells at which step the write stopped.
    fw_result_t r = fw_write_file(name.c_str(), "_calfile", [&bytes](std::FILE* stream) -> err_code_t {
        return std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() ? 0 : ERR_CANT_WRITE_FILE;
    });
    switch (r.stage) {
    case FW_DONE:
        return 0;
    case FW_TEMP:
        sb_write_error("Cannot create temp file.");
        return ERR_CANT_CREATE_FILE;
    case FW_FILL:
    case FW_WRITE:
        sb_write_error("Cannot write temp file \"%s\": %s", r.temp_path.c_str(),
                       host_error_text(r.host_error).c_str());
        return ERR_CANT_WRITE_FILE;
    // Any stage not listed above is reported as a failed copy of the temp file onto the target.
    default:
        sb_write_error("Cannot copy temp file \"%s\" to \"%s\": %s", r.temp_path.c_str(), name.c_str(),
                       host_error_text(r.host_error).c_str());
        return ERR_CANT_WRITE_FILE;
    }
}
