/*
 * Writes and checks the text ramp configuration. rr_export_ramp_config copies each ramp of a
 * system's table into a spec entry. rr_write_ramp_config_file then writes a heading, the
 * description lines and one formatted line per entry. A blank line opens each group of like
 * entries. rr_check_ramp_spec compares one spec entry with a loaded ramp's header and names the
 * first field that differs.
 */
#include "instrument/ramp/ramp_config.h"

#include <cmath>
#include <cstring>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "instrument/ramp/ramp_config_text.h"
#include "instrument/ramp/ramp_store.h"

namespace {

// Ramp types 1 to 15 all count as PMI.
bool is_pmi(int type) { return type >= 1 && type <= 15; }

// The type column, within 8 bytes: type 0 is "SWLI", 1 to 15 "PMI", and 17 with wavelength 2 is
// "BTW2". Type 17 with a wavelength outside 1 to 4 is plain "BTW", and anything else is "XXX".
void type_text(const rr_ramp_spec_t& e, char (&text)[8])
{
    if (e.rampType == 0)
        std::strcpy(text, "SWLI");
    else if (is_pmi(e.rampType))
        std::strcpy(text, "PMI");
    else if (e.rampType == 17 && e.wavelenIndex >= 1 && e.wavelenIndex <= 4)
        std::snprintf(text, sizeof text, "BTW%d", e.wavelenIndex);
    else if (e.rampType == 17)
        std::strcpy(text, "BTW");
    else
        std::strcpy(text, "XXX");
}

// Compares with the group's first entry, not the previous one. Rates 30, 30.8 and 31.5 split
// before 31.5, since 31.5 - 30 = 1.5 > 1.
bool starts_group(const rr_ramp_spec_t& e, const rr_ramp_spec_t& first)
{
    return e.rampType != first.rampType || std::strncmp(e.fileName, first.fileName, sizeof e.fileName) != 0 ||
           std::fabs(e.cameraRate - first.cameraRate) > 1;
}

// A name filling its whole field has no terminating 0; the precision keeps
// the print inside it.
void write_entry(std::FILE* stream, const rr_ramp_spec_t& e)
{
    char type[8];
    type_text(e, type);
    std::fprintf(stream, " %-4s %-22.*s %6.2f %6.2f %2d %2d %5.3f %8.4f %6.2f %7.5f %1d\n", type,
                 RR_SPEC_FILE_NAME_MAX, e.fileName, e.scanLen, e.cameraRate, e.cameraInterlace, e.grabSkip,
                 e.fringesPerFrame, e.rampSlope, e.objMag, e.scanCal, e.hide);
}

// The most ramps that a table holds.
constexpr int max_table_ramps = 254;

} // namespace

err_code_t rr_write_ramp_config_file(const char* path, const rr_ramp_spec_t* entries, int count)
{
    // A count of 0 writes the heading and description with no entries.
    if (entries == nullptr || count < 0)
        return ERR_INVALID_PARAM;
    return rr_store_file(path, ERR_CANT_OPEN_FILE, [&](std::FILE* stream) -> err_code_t {
        std::fprintf(stream, "%s\n", rr_cfg_heading);
        for (const char* line : rr_cfg_description)
            std::fprintf(stream, "%s\n", line);
        const rr_ramp_spec_t* group = nullptr;
        for (int i = 0; i < count; ++i) {
            // The first entry always opens a group, so a blank line precedes it.
            if (group == nullptr || starts_group(entries[i], *group)) {
                std::fputc('\n', stream);
                group = &entries[i];
            }
            write_entry(stream, entries[i]);
        }
        // A full disk must not pass for a written file.
        return std::ferror(stream) ? ERR_CANT_WRITE_FILE : 0;
    });
}

err_code_t rr_check_ramp_spec(const rr_ramp_spec_t* entry, const rr_ramp_info_t* ramp)
{
    if (entry == nullptr || ramp == nullptr)
        return ERR_INVALID_PARAM;
    const rr_ramp_hdr_t& h = ramp->hdr;
    const char* mismatch = nullptr;
    bool pmi = is_pmi(h.rampType);
    // An entry of PMI type 1 matches a header of any PMI type; otherwise the types must be equal.
    if (pmi ? entry->rampType != 1 && entry->rampType != h.rampType : entry->rampType != h.rampType)
        mismatch = "rampType";
    else if (std::fabs(double{entry->cameraRate} - h.cameraRate) > 0.1)
        mismatch = "cameraRate";
    else if (entry->cameraInterlace != h.cameraInterlace)
        mismatch = "cameraInterlace";
    else if (entry->grabSkip != h.grabSkip)
        mismatch = "grabSkip";
    else if (entry->fringesPerFrame != h.fringesPerFrame)
        mismatch = "fringesPerFrame";
    else if (!pmi && entry->scanLen != h.scanLen)
        mismatch = "scanLen";
    else if (!pmi && entry->rampSlope != h.rampSlope)
        mismatch = "rampSlope";
    if (mismatch == nullptr)
        return 0;
    // Only the first differing field is printed.
    gl_PrintHook("Error: mismatched %s\n", mismatch);
    return ERR_INVALID_PARAM;
}

err_code_t rr_export_ramp_config(const sysinfo_t* si, const char* path)
{
    if (si == nullptr)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (si->ramps == nullptr)
        return ERR_NO_RAMP_INFO;
    if (si->nRamps < 1 || si->nRamps > max_table_ramps)
        return ERR_INVALID_RAMP_INDEX;
    if (path == nullptr)
        return ERR_INVALID_PARAM;
    // Zeroed memory, so fields not copied below start at 0.
    auto* entries = static_cast<rr_ramp_spec_t*>(
        gl_CallocHook(static_cast<std::size_t>(si->nRamps), sizeof(rr_ramp_spec_t)));
    if (entries == nullptr)
        return ERR_NO_MEM;
    for (int i = 0; i < si->nRamps; ++i) {
        const rr_ramp_info_t& r = si->ramps[i];
        rr_ramp_spec_t& e = entries[i];
        e.rampType = r.hdr.rampType;
        e.wavelenIndex = r.hdr.wavelenSelect;
        // A derived ramp is named after its base; the file names only "+".
        if (r.name[0] == '+')
            std::strcpy(e.fileName, "+");
        else
            std::snprintf(e.fileName, sizeof e.fileName, "%.*s", RR_RAMP_NAME_MAX, r.name);
        e.scanLen = r.hdr.scanLen;
        e.cameraRate = r.hdr.cameraRate;
        e.cameraInterlace = r.hdr.cameraInterlace;
        e.grabSkip = r.hdr.grabSkip;
        e.fringesPerFrame = r.hdr.fringesPerFrame;
        e.rampSlope = r.hdr.rampSlope;
        e.objMag = r.hdr.objMag;
        e.scanCal = r.hdr.scanCal;
        e.hide = r.hide;
    }
    err_code_t result = rr_write_ramp_config_file(path, entries, si->nRamps);
    // The entries are freed whether the write succeeded or not.
    gl_FreeHook(entries);
    return result;
}
