// The PIFOC information file: "te t1 leakage", the model's state between
// runs, beside the ramps.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "base/directories.h"
#include "base/file_stream.h"
#include "base/file_writer.h"
#include "base/hooks.h"
#include "config/sysinfo.h"
#include "instrument/ramp/pifoc.h"
#include "instrument/ramp/pifoc_internal.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

// Longest line that fgets takes in one piece, counting its line end and the terminating 0. A
// longer line comes back in several parts.
constexpr int line_size = 512;

// Joins the ramps directory, or "." when there is none, with the stem and the scanner's serial.
// Serial 1234 with stem "pifoc." gives "pifoc.1234" in that directory.
std::string scanner_file(const sysinfo_t* si, const char* stem)
{
    const char* dir = u_ramps_dir();
    return pf_path_join(dir != nullptr ? dir : ".", stem + std::to_string(si->pifocInfo->serial));
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One decimal word, with its sign, that fits in 64 bits.
bool decimal_word(const char*& at, std::int64_t* value)
{
    // Skips spaces and tabs, takes the word up to the next blank and leaves at just past it. A
    // sign alone, any other character, or a value beyond int64 (strtoll sets ERANGE) fails. So
    // "12a" and "+" fail while "-7" gives -7.
    while (*at == ' ' || *at == '\t')
        ++at;
    // A line end right after the gaps means no word is left.
    if (*at == '\0' || is_blank(*at))
        return false;
    const char* start = at;
    while (*at != '\0' && !is_blank(*at))
        ++at;
    std::string word(start, at);
    const char* digits = word.c_str() + (word[0] == '+' || word[0] == '-' ? 1 : 0);
    if (*digits == '\0' || std::strspn(digits, "0123456789") != std::strlen(digits))
        return false;
    errno = 0;
    long long v = std::strtoll(word.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return false;
    *value = v;
    return true;
}

// True when a word other than the line end follows; data_line uses it to tell a missing leakage
// from a bad one.
bool more_words(const char* at)
{
    while (*at == ' ' || *at == '\t')
        ++at;
    return *at != '\0' && !is_blank(*at);
}

// The three numbers of a data line; the leakage may be missing.
bool data_line(const char* line, std::int64_t* te, std::int64_t* t1, std::int32_t* leakage)
{
    const char* at = line;
    std::int64_t l = 0;
    if (!decimal_word(at, te) || !decimal_word(at, t1))
        return false;
    // With no third word the leakage stays 0. A third word must be a decimal within int32, so "100
    // 200 -5" gives -5 and "100 200 x" fails. Words after the third are not looked at.
    if (more_words(at)) {
        if (!decimal_word(at, &l) || l < std::numeric_limits<std::int32_t>::min() ||
            l > std::numeric_limits<std::int32_t>::max())
            return false;
    }
    *leakage = static_cast<std::int32_t>(l);
    return true;
}

// A line is data unless it is empty, all blanks, or begins with '#' after its leading blanks.
bool data_or_skip(const char* line)
{
    const char* at = line;
    while (*at != '\0' && is_blank(*at))
        ++at;
    return *at != '\0' && *at != '#';
}

std::string without_line_end(const char* line)
{
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

} // namespace

const char* yq_pifoc_info_path(const sysinfo_t* si)
{
    // The path lives in one static string, so the pointer holds only until the next call. It is
    // empty when there is no system or no record.
    static std::string path;
    path = si != nullptr && si->pifocInfo != nullptr ? scanner_file(si, "pifoc.") : std::string();
    return path.c_str();
}

const char* yq_pifoc_log_path(const sysinfo_t* si)
{
    static std::string path;
    path = si != nullptr && si->pifocInfo != nullptr ? scanner_file(si, "pifoclog.") : std::string();
    return path.c_str();
}

bool yq_leakage_in_range(double microamps)
{
    return microamps >= YQ_LEAKAGE_MIN_UA && microamps <= YQ_LEAKAGE_MAX_UA;
}

err_code_t yq_read_pifoc_info(sysinfo_t* si, const char* path)
{
    if (err_code_t err = yq_pifoc_gate(si, "yq_load_pifoc_info", ERR_INVALID_PARAM, true); err != 0)
        return err;
    u_file_stream f(path != nullptr ? pf_fopen(path, "r") : nullptr);
    if (f.get() == nullptr) {
        gl_PrintHook("Cannot open pifoc info file %s\n", path != nullptr ? path : "");
        return ERR_CANT_OPEN_FILE;
    }
    char line[line_size];
    int number = 0;
    bool found = false;
    // Only the first data line is parsed; number counts every line up to it, for the error
    // message.
    while (!found && std::fgets(line, sizeof line, f.get()) != nullptr) {
        ++number;
        found = data_or_skip(line);
    }
    if (!found) {
        gl_PrintHook("yq_load_pifoc_info: empty file %s\n", path);
        return ERR_CANT_READ_FILE;
    }
    std::int64_t te = 0, t1 = 0;
    std::int32_t leakage = 0;
    if (!data_line(line, &te, &t1, &leakage)) {
        gl_PrintHook("yq_load_pifoc_info: error in file %s\n", path);
        gl_PrintHook("Line %d:\n%s\n", number, without_line_end(line).c_str());
        return ERR_CANT_READ_FILE;
    }
    const double microamps = leakage * YQ_PIFOC_UA_PER_COUNT;
    gl_PrintHook("Pifoc info file is %s\n", path);
    gl_PrintHook("te = %lld  t1 = %lld  leakage = %d (%g uA)\n", static_cast<long long>(te),
                 static_cast<long long>(t1), leakage, microamps);
    const std::int64_t now = yq_pifoc_now();
    // te must be at least 1, t1 no smaller than te, and t1 not ahead of the clock.
    if (te < 1 || t1 < 0 || t1 < te || t1 > now) {
        gl_PrintHook("yq_load_pifoc_info: unreasonable te or t1 value\n");
        gl_PrintHook("te  = %lld\n", static_cast<long long>(te));
        gl_PrintHook("t1  = %lld\n", static_cast<long long>(t1));
        gl_PrintHook("now = %lld\n", static_cast<long long>(now));
        return ERR_PARAM_OUT_OF_RANGE;
    }
    if (!yq_leakage_in_range(microamps)) {
        gl_PrintHook("yq_load_pifoc_info: leakage = %g uA is out of range [%g,%g]\n", microamps,
                     YQ_LEAKAGE_MIN_UA, YQ_LEAKAGE_MAX_UA);
        return ERR_PARAM_OUT_OF_RANGE;
    }
    // The record changes only after every check has passed, so a failed read leaves te, t1 and
    // leakage as they were.
    pifoc_info_t* p = si->pifocInfo;
    p->te = te;
    p->t1 = t1;
    p->leakage = leakage;
    return 0;
}

err_code_t yq_load_pifoc_info(sysinfo_t* si)
{
    if (err_code_t err = yq_pifoc_gate(si, "yq_load_pifoc_info", ERR_INVALID_PARAM, true); err != 0)
        return err;
    return yq_read_pifoc_info(si, yq_pifoc_info_path(si));
}

err_code_t yq_save_pifoc_info(sysinfo_t* si)
{
    if (err_code_t err = yq_pifoc_gate(si, "yq_save_pifoc_info", ERR_INVALID_PARAM, true); err != 0)
        return err;
    // Copied out of the static string, which the next path call would overwrite.
    const std::string path = yq_pifoc_info_path(si);
    const pifoc_info_t* p = si->pifocInfo;
    // Writes the single data line the reader expects: te 3600, t1 7200 and leakage -20 give "3600
    // 7200 -20".
    auto fill = [p](std::FILE* stream) -> err_code_t {
        return std::fprintf(stream, "%lld %lld %d\n", static_cast<long long>(p->te),
                            static_cast<long long>(p->t1), p->leakage) < 0
                   ? ERR_CANT_WRITE_FILE
                   : 0;
    };
    fw_result_t written = fw_write_file(path, "~pifoc", fill);
    // A file that could not be opened at all may be given up and made anew;
    // one that failed part-way keeps its old content.
    if (written.stage == FW_TARGET) {
        pf_remove_file(path);
        written = fw_write_file(path, "~pifoc", fill);
    }
    // The last write's outcome decides the result; ERR_CANT_CREATE_FILE is handed to
    // fw_result_code with it.
    if (err_code_t err = fw_result_code(written, ERR_CANT_CREATE_FILE); err != 0) {
        gl_PrintHook("yq_save_pifoc_info: cannot create %s\n", path.c_str());
        return err;
    }
    return 0;
}
