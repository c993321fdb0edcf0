/*
 * Builds the instrument's ramp table, either from the entries of a ramp config file or from every
 * ramp file in the ramp directory whose name carries a scanner serial. Each ramp is read, checked
 * against the board and scanner, given its timing and sort key, and kept in a staged vector that
 * owns its samples until install copies the records into an allocated table on sysinfo. After
 * install, set_up_slots either keeps or empties what the board already holds; it comes last
 * because keeping looks ramps up by ID in the installed table. The public helpers check ramp
 * headers, normalize fringesPerFrame, build external profile ramps, compare PI ramp settings and
 * compute offset crossing times.
 */
#include "instrument/ramp/ramp_table.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/dir_search.h"
#include "base/directories.h"
#include "base/files.h"
#include "base/hooks.h"
#include "config/sys_caps.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_ops.h"
#include "instrument/can/can_ramp_node.h"
#include "instrument/ramp/ramp_file.h"
#include "instrument/ramp/ramp_math.h"
#include "instrument/ramp/ramp_slots.h"
#include "platform/paths.h"
#include "platform/process.h"

// Indexed by rampType; a code with no known type reads "?".
const char* const rr_ramp_type_names[RR_RAMP_TYPE_NAMES] = {
    "SWLI", "PMI", "PMI", "PMI", "PMI", "PMI", "?", "?",   "?", "?",
    "?",    "PMI", "PMI", "PMI", "PMI", "PMI", "?", "BTW", "?", "FR",
};

// Out-of-range codes such as -1 or 20 also read "?" instead of indexing past the table.
const char* rr_ramp_type_name(int type)
{
    return type >= 0 && type < RR_RAMP_TYPE_NAMES ? rr_ramp_type_names[type] : "?";
}

// Every code from RR_RAMP_PMI through RR_RAMP_PMI_LAST, both ends included, counts as PMI.
bool rr_is_pmi_type(int type) { return type >= RR_RAMP_PMI && type <= RR_RAMP_PMI_LAST; }

namespace {

// Only the variable's presence matters: build_table ignores its value and passes the result to
// set_up_slots as keep.
constexpr const char keep_env[] = "KEEP_RAMPS_LOADED_IN_INSTR";
constexpr const char extprofile[] = "extprofile";
// The number of slot bytes that kx_ramp_request fills and that keep_loaded_ramps scans.
constexpr int kx_request_slots = 12;

bool is_scan_type(int type) { return type == RR_RAMP_SWLI || type == RR_RAMP_BTW; }

// Nulling the pointer makes a second release of the same record do nothing.
void release(rr_ramp_info_t& r)
{
    if (r.samples != nullptr)
        gl_FreeHook(r.samples);
    r.samples = nullptr;
}

// Value-initialized, so samples start null and release is harmless; slot starts at RR_NO_SLOT,
// meaning not loaded.
rr_ramp_info_t fresh_record()
{
    rr_ramp_info_t r{};
    r.slot = RR_NO_SLOT;
    return r;
}

// The table under construction owns the samples of its records until it is
// installed; whatever is left when it goes out of scope is released.
struct staged_table {
    // install clears this vector after copying the records, so the destructor frees only records
    // that never reached the installed table, for example when the table allocation fails.
    std::vector<rr_ramp_info_t> ramps;
    ~staged_table()
    {
        for (rr_ramp_info_t& r : ramps)
            release(r);
    }
};

// A name that fits the record's field; one that does not is reported and
// its ramp left out rather than cut to a name it does not have.
bool set_name(rr_ramp_info_t& r, const std::string& name)
{
    // memcpy copies size() + 1 bytes with the terminator, so a name of exactly RR_RAMP_NAME_MAX
    // characters needs RR_RAMP_NAME_MAX + 1 bytes in the field.
    if (name.size() > RR_RAMP_NAME_MAX) {
        gl_PrintHook("Ramp name \"%s\" is longer than %d characters, ignored\n", name.c_str(),
                     RR_RAMP_NAME_MAX);
        return false;
    }
    std::memcpy(r.name, name.c_str(), name.size() + 1);
    return true;
}

// The header values that later work indexes or divides by: trigger
// addresses inside the samples, clock, camera rate and divisor not zero.
bool values_usable(const rr_ramp_hdr_t& h, const char* name)
{
    // The checks run in order and only the first failing field is named. trigStartAddr may equal
    // nPoints and trigEndAddr must lie between it and nPoints. Writing the clock and rate tests as
    // !(x > 0) also rejects NaN.
    const char* bad = nullptr;
    if (h.nPoints < 1)
        bad = "nPoints";
    else if (h.trigStartAddr < 0 || h.trigStartAddr > h.nPoints)
        bad = "trigStartAddr";
    else if (h.trigEndAddr < h.trigStartAddr || h.trigEndAddr > h.nPoints)
        bad = "trigEndAddr";
    else if (!(h.sampleClkFreq > 0) || !std::isfinite(h.sampleClkFreq))
        bad = "sampleClkFreq";
    else if (!(h.cameraRate > 0) || !std::isfinite(h.cameraRate))
        bad = "cameraRate";
    else if (h.updateRate == 65536 || h.updateRate == -1)
        bad = "updateRate";
    // The table sorts scan ramps by these and derives their timing from them.
    else if (is_scan_type(h.rampType) && !std::isfinite(h.scanLen))
        bad = "scanLen";
    else if (is_scan_type(h.rampType) && !std::isfinite(h.rampSlope))
        bad = "rampSlope";
    if (bad == nullptr)
        return true;
    gl_PrintHook("Error: ramp data file \"%s\" has an invalid %s\n", name, bad);
    return false;
}

// A serial of -1 means that scanner is absent; loaded and derived count ramps for the summary that
// install prints.
struct setup_t {
    sysinfo_t* si;
    std::string dir;
    int pifoc_serial;
    int pzt_serial;
    bool pi_scanner;
    int loaded = 0;
    int derived = 0;
};

// Reads one ramp file of the table and checks it; false leaves it out
// (the reason printed).
bool read_file_ramp(const setup_t& s, const std::string& file, rr_ramp_info_t& r,
                    const char* read_error_format)
{
    // Ramp file names are relative to the ramp directory.
    std::string path = pf_path_join(s.dir, file);
    // read_error_format gets the file name and the error's name, in that order.
    err_code_t err = rr_read_ramp_file(path.c_str(), &r.hdr, &r.samples);
    if (err != 0) {
        gl_PrintHook(read_error_format, file.c_str(), err_name(err));
        return false;
    }
    // values_usable runs first so the compatibility check sees sane values; that check may rewrite
    // pztID and fringesPerFrame in the header.
    return values_usable(r.hdr, file.c_str()) &&
           rr_check_ramp_compat(&r.hdr, file.c_str(), s.si->instrBdType, s.pifoc_serial, s.pzt_serial) == 0;
}

// The entry's file name with a final '*' standing for the scanner's serial.
std::string resolved_name(const setup_t& s, const rr_ramp_spec_t& e)
{
    // fileName need not be terminated, so strnlen bounds the copy. Example: "ramp.p*" with PIFOC
    // serial 1234 becomes "ramp.p1234"; a PMI entry uses the PZT serial instead.
    std::string name(e.fileName, strnlen(e.fileName, sizeof e.fileName));
    if (!name.empty() && name.back() == '*') {
        name.pop_back();
        name += std::to_string(rr_is_pmi_type(e.rampType) ? s.pzt_serial : s.pifoc_serial);
    }
    return name;
}

// The timing that the table keeps for a ramp. A ramp whose samples never
// reach their offset has none: it is reported and left out, as any other bad
// ramp, so that the instrument keeps its good ones.
bool set_timing(const setup_t& s, rr_ramp_info_t& r)
{
    sysinfo_t* si = s.si;
    rr_ramp_hdr_t& h = r.hdr;
    // Without a PI scanner no record keeps a slot; with one, the slot an external profile ramp set
    // stays.
    if (!s.pi_scanner)
        r.slot = RR_NO_SLOT;
    // Example: 1000 points at a clock of 5 gives 200; on KLV and KEZ boards, with updateRate 3,
    // that becomes 800. The result is rounded half up and held at 1 or more.
    double frames = static_cast<double>(h.nPoints) / h.sampleClkFreq;
    if (h.instrBdType == INSTR_BD_KLV || h.instrBdType == INSTR_BD_KEZ)
        frames *= static_cast<double>(h.updateRate) + 1;
    r.nFrames = std::max(1, rr_trunc_int(std::floor(frames + 0.5)));
    if (rr_is_pmi_type(h.rampType)) {
        // A default gain outside 1..4095 becomes 2048. PMI ramps sort by nBuckets / 100, so 7
        // buckets gives 0.07, and they need no offset timing.
        r.gain = h.rampGainDflt >= 1 && h.rampGainDflt <= 4095 ? h.rampGainDflt : 2048;
        r.sortKey = h.nBuckets / 100.0;
        return true;
    }
    double scan = h.scanLen;
    double slope = h.rampSlope;
    // Only the local copies are doubled, so the sort key changes but the header keeps its values.
    if (si->instrBdType == INSTR_BD_WGA) {
        scan *= 2;
        slope *= 2;
    }
    // Example: a SWLI ramp with scanLen 100 and slope 81 sorts at 100 - 64 * 81 / 1000 = 94.816; a
    // BTW ramp sorts at its scan length.
    r.sortKey = h.rampType == RR_RAMP_BTW ? scan : scan - 64 * slope / 1000;
    err_code_t err = 0;
    // On CAN with a PI pifoc type, the crossing time comes from the scan formula. Other CAN ramps
    // use the sample clock as kHz, and the other boards use 4000 / (65536 - updateRate), so
    // updateRate 65136 gives 10 kHz.
    if (si->instrBdType == INSTR_BD_CAN && si->pifocInfo != nullptr && si->pifocInfo->pifocType != 0)
        err = rr_calc_time_til_offset_crossing_pi(&r, 0);
    else if (si->instrBdType == INSTR_BD_CAN)
        err = rr_calc_time_til_offset_crossing(&r, h.sampleClkFreq);
    else
        err = rr_calc_time_til_offset_crossing(&r, 4000.0 / (65536.0 - h.updateRate));
    if (err != 0) {
        gl_PrintHook("rr_calc_time_til_offset_crossing failed: %s\n", err_name(err));
        gl_PrintHook("Ramp \"%s\" left out\n", r.name);
        return false;
    }
    r.direction = rr_get_ramp_direction(si, h.rampDir);
    // The distance is negated for direction 2, which rr_get_offset_crossing_distance does not do.
    r.offsetCrossingDist = r.timeTilOffsetCrossing * h.rampSlope * h.cameraRate / 1000;
    if (r.direction == 2)
        r.offsetCrossingDist = -r.offsetCrossingDist;
    return true;
}

// One configuration entry into r; true when it is taken into the table.
// base is the index of the last ramp loaded from a file or an external
// profile, -1 when none.
bool take_entry(setup_t& s, const rr_ramp_spec_t& e, int k, std::vector<rr_ramp_info_t>& table, int& base,
                rr_ramp_info_t& r)
{
    // Only the SWLI, BTW and base PMI codes are taken, not the other codes in the PMI range.
    if (e.rampType != RR_RAMP_SWLI && e.rampType != RR_RAMP_BTW && e.rampType != RR_RAMP_PMI) {
        gl_PrintHook("Ramp config error: ramp %d is of unknown type %d\n", k, e.rampType);
        return false;
    }
    // A serial of -1 in setup_t means that scanner is absent, so its ramps cannot be used.
    if (e.rampType == RR_RAMP_PMI && s.pzt_serial == -1) {
        gl_PrintHook("Ramp config error: ramp %d can only be used with a PZT\n", k + 1);
        return false;
    }
    if (e.rampType != RR_RAMP_PMI && s.pifoc_serial == -1) {
        gl_PrintHook("Ramp config error: ramp %d can only be used with a PIFOC\n", k + 1);
        return false;
    }
    const std::string entry_name(e.fileName, strnlen(e.fileName, sizeof e.fileName));
    // The name is tested for "extprofile" anywhere, but rr_load_extprofile_ramp accepts it only as
    // a prefix.
    if (entry_name.find(extprofile) != std::string::npos) {
        if (!s.pi_scanner) {
            gl_PrintHook("Ramp config error: ramp %d \"%s\" is invalid for this instrument\n", k,
                         entry_name.c_str());
            return false;
        }
        char message[RR_MESSAGE_MAX] = "";
        if (!rr_load_extprofile_ramp(s.si, &e, &r, message)) {
            gl_PrintHook("Ramp config error: ramp %d: %s\n", k, message);
            return false;
        }
        // These ramps have no samples, so unless the board is CAN with a PI pifoc type,
        // set_timing's sample scan fails with ERR_NO_RAMP_INFO and the ramp is left out.
        if (!set_timing(s, r))
            return false;
        gl_PrintHook("Loaded ramp file \"%s\"\n", r.name);
        ++s.loaded;
        // The caller appends r on true, so base is the index r is about to get. External profile
        // ramps return here, keeping rampID set to their index.
        base = static_cast<int>(table.size());
        return true;
    }
    // An empty name reads the terminator here, so it goes on to the file branch.
    if (entry_name[0] == '+') {
        if (base < 0) {
            gl_PrintHook("Ramp config error: no loaded ramp data from which to derive config ramp %d\n",
                         k + 1);
            return false;
        }
        // base is reset to -1 only by a file entry, so several '+' entries in a row all derive
        // from the same loaded ramp.
        const rr_ramp_info_t& from = table[static_cast<std::size_t>(base)];
        if (rr_derive_ramp(&from, &r, &e) != 0) {
            gl_PrintHook("Ramp config error: cannot derive config ramp %d from ramp data file \"%s\"\n", k,
                         from.name);
            return false;
        }
        // The derived name is "+" plus the base ramp's name, so a base name that already fills the
        // field leaves the derived ramp out.
        if (!set_name(r, std::string("+") + from.name) || !set_timing(s, r))
            return false;
        ++s.derived;
    } else {
        // Reset before reading, so if this file fails, the '+' entries after it are refused until
        // another file loads.
        base = -1;
        const std::string file = resolved_name(s, e);
        if (!read_file_ramp(s, file, r, "Ramp config error reading ramp data file \"%s\": %s\n"))
            return false;
        if (rr_check_ramp_spec(&e, &r) != 0) {
            gl_PrintHook("Ramp config error: values not consistent with ramp data file \"%s\"\n",
                         file.c_str());
            return false;
        }
        if (!set_name(r, entry_name) || !set_timing(s, r))
            return false;
        gl_PrintHook("Loaded ramp file \"%s\"\n", file.c_str());
        ++s.loaded;
        base = static_cast<int>(table.size());
    }
    // IDs are 1-based table positions. Config tables are never sorted, so each ID stays equal to
    // its position + 1.
    r.hdr.rampID = static_cast<std::int32_t>(table.size()) + 1;
    r.hide = e.hide;
    return true;
}

err_code_t from_config_file(setup_t& s, const std::string& path, const char* name, staged_table& staged)
{
    gl_PrintHook("Reading ramp config file \"%s\"\n", name);
    rr_ramp_spec_t* entries = nullptr;
    int count = 0;
    err_code_t err = rr_read_ramp_config_file(path.c_str(), &entries, &count);
    // The guard holds a reference to entries, so whatever the reader stored is freed on every
    // return, including the error return just below.
    struct entries_owner {
        rr_ramp_spec_t*& p;
        ~entries_owner()
        {
            if (p != nullptr)
                gl_FreeHook(p);
        }
    } owner{entries};
    if (err != 0)
        return err;
    // A config file with no entries counts as having no ramp info.
    if (count <= 0)
        return ERR_NO_RAMP_INFO;
    int base = -1;
    for (int k = 0; k < count; ++k) {
        // Only accepted records count toward the cap; the entries from k on are skipped.
        if (static_cast<int>(staged.ramps.size()) == RR_MAX_RAMPS) {
            gl_PrintHook("Ramp config warning: too many ramp config entries, ignoring entries %d to %d\n", k,
                         count);
            break;
        }
        // Each entry gets a fresh record, so a rejected one frees whatever samples it read before
        // being dropped.
        rr_ramp_info_t r = fresh_record();
        if (take_entry(s, entries[k], k, staged.ramps, base, r))
            staged.ramps.push_back(r);
        else
            release(r);
    }
    // Marks the table as being in config order, so install does not sort it.
    s.si->rampCfgOrder = 1;
    return 0;
}

// The number after the last '.' and one character, when all that follows
// is decimal digits; -1 otherwise.
long long name_serial(const char* name)
{
    // Example: "ramp.p1234" gives 1234, since the character after the last '.' is skipped. "x.a"
    // and "x.a12b" give -1. The cap stops overflow on very long digit runs.
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr || dot[1] == '\0' || dot[2] == '\0')
        return -1;
    long long n = 0;
    for (const char* p = dot + 2; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9')
            return -1;
        n = n * 10 + (*p - '0');
        if (n > 0x7FFFFFFF)
            return -1;
    }
    return n;
}

err_code_t from_directory(setup_t& s, staged_table& staged)
{
    // An unreadable directory counts as having no ramp info.
    nt_dir_t* listing = ntOpenDir(s.dir.c_str());
    if (listing == nullptr)
        return ERR_NO_RAMP_INFO;
    gl_PrintHook("Checking all files in ramp directory\n");
    std::vector<std::string> names;
    // The listing starts with "." and "..".
    ntSeekDir(listing, 2);
    while (nt_dirent_t* entry = ntReadDir(listing)) {
        const char* name = entry->d_name;
        // Names starting with '.' are skipped as well as the two entries skipped above.
        if (name[0] == '.')
            continue;
        long long serial = name_serial(name);
        // Serials of -1 for missing scanners never match, since a parsed serial is 0 or more.
        if (serial < 0 || (serial != s.pifoc_serial && serial != s.pzt_serial))
            continue;
        // Names are collected first and the listing is closed before any file is read.
        if (static_cast<int>(names.size()) == RR_MAX_RAMPS) {
            gl_PrintHook("Warning: too many ramp files (limit is %d), some files ignored\n", RR_MAX_RAMPS);
            break;
        }
        names.emplace_back(name);
    }
    ntCloseDir(listing);
    for (const std::string& name : names) {
        rr_ramp_info_t r = fresh_record();
        // These short-circuit in order, so a bad name is never read and a failed read never gets
        // timing; each failure releases the record.
        if (!set_name(r, name) || !read_file_ramp(s, name, r, "Error reading ramp data file \"%s\": %s\n") ||
            !set_timing(s, r)) {
            release(r);
            continue;
        }
        gl_PrintHook("Loaded ramp file \"%s\"\n", name.c_str());
        // IDs follow listing order; install then sorts these tables by sortKey, and each record
        // carries its ID with it.
        r.hdr.rampID = static_cast<std::int32_t>(staged.ramps.size()) + 1;
        ++s.loaded;
        staged.ramps.push_back(r);
    }
    return 0;
}

struct counts_t {
    int swli = 0, btw = 0, pmi = 0;
};

// Ramps that are neither PMI nor BTW count as SWLI.
counts_t count_types(const std::vector<rr_ramp_info_t>& ramps)
{
    counts_t counts;
    for (const rr_ramp_info_t& r : ramps)
        ++(rr_is_pmi_type(r.hdr.rampType)  ? counts.pmi
           : r.hdr.rampType == RR_RAMP_BTW ? counts.btw
                                           : counts.swli);
    return counts;
}

// The stable sort keeps ramps with equal keys in the order they were read. The copied records take
// over the sample pointers, and if the allocation fails, staged still owns them and frees them.
err_code_t install(setup_t& s, staged_table& staged, const counts_t& counts)
{
    sysinfo_t* si = s.si;
    std::vector<rr_ramp_info_t>& t = staged.ramps;
    if (!si->rampCfgOrder)
        std::stable_sort(t.begin(), t.end(), [](const rr_ramp_info_t& a, const rr_ramp_info_t& b) {
            return rr_compare_ramps(&a, &b) < 0;
        });
    auto* table = static_cast<rr_ramp_info_t*>(gl_CallocHook(t.size(), sizeof(rr_ramp_info_t)));
    if (table == nullptr)
        return ERR_NO_MEM;
    std::copy(t.begin(), t.end(), table);
    si->ramps = table;
    si->nRamps = static_cast<std::int32_t>(t.size());
    si->nPmiRamps = counts.pmi;
    // The installed table owns the samples now.
    t.clear();
    gl_PrintHook("Ramp data sets:\n");
    gl_PrintHook("  %3d Total\n", si->nRamps);
    gl_PrintHook("  %3d Loaded\n", s.loaded);
    gl_PrintHook("  %3d Derived\n", s.derived);
    gl_PrintHook("  %3d SWLI\n", counts.swli);
    gl_PrintHook("  %3d BTW\n", counts.btw);
    gl_PrintHook("  %3d PMI\n", counts.pmi);
    return 0;
}

// The first ramp that carries the ID, or null.
rr_ramp_info_t* ramp_of_id(sysinfo_t* si, int id)
{
    for (int i = 0; i < si->nRamps; ++i)
        if (si->ramps[i].hdr.rampID == id)
            return &si->ramps[i];
    return nullptr;
}

// Takes over what the board still holds from an earlier run: slots whose
// ramp the new table carries stay loaded, the others are emptied.
err_code_t keep_loaded_ramps(sysinfo_t* si)
{
    // The board reports, one byte per slot, the ramp ID it holds or RR_NO_SLOT.
    std::uint8_t held[kx_request_slots];
    err_code_t err = kx_ramp_request(si, held);
    if (err != 0) {
        gl_PrintHook("kx_ramp_request failed: %s\n", err_name(err));
        return err;
    }
    std::memcpy(si->rampSlot, held, sizeof held);
    // A slot is emptied on the board when no ramp carries its ID or that ramp's name is empty. The
    // first failed delete ends the pass with its error.
    for (int slot = 0; slot < kx_request_slots; ++slot) {
        if (si->rampSlot[slot] == RR_NO_SLOT)
            continue;
        const rr_ramp_info_t* r = ramp_of_id(si, si->rampSlot[slot]);
        if (r != nullptr && r->name[0] != '\0')
            continue;
        if ((err = rr_ramp_delete(si, slot)) != 0) {
            gl_PrintHook("rr_ramp_delete failed: %s\n", err_name(err));
            return err;
        }
        si->rampSlot[slot] = RR_NO_SLOT;
    }
    // Each ramp's slot is rebuilt from the map; when several slots hold its ID, the lowest one
    // wins.
    for (int i = 0; i < si->nRamps; ++i) {
        rr_ramp_info_t& r = si->ramps[i];
        r.slot = RR_NO_SLOT;
        for (int slot = 0; slot < kx_request_slots; ++slot) {
            if (si->rampSlot[slot] != RR_NO_SLOT && si->rampSlot[slot] == r.hdr.rampID) {
                r.slot = static_cast<std::uint8_t>(slot);
                gl_PrintHook("Ramp ID %d already loaded in instr\n", r.hdr.rampID);
                break;
            }
        }
    }
    return 0;
}

err_code_t set_up_slots(sysinfo_t* si, bool keep, bool pi_scanner)
{
    // CAN and Pardo boards get no slot deletes here; without a PI scanner, CAN ramps are all
    // marked unloaded.
    if (si->instrBdType == INSTR_BD_CAN) {
        if (!pi_scanner)
            for (int i = 0; i < si->nRamps; ++i)
                si->ramps[i].slot = RR_NO_SLOT;
        return 0;
    }
    if (si->instrBdType == INSTR_BD_PARDO)
        return 0;
    if (keep)
        return keep_loaded_ramps(si);
    err_code_t first = 0;
    const int slots = rr_get_max_num_instr_ramps(si);
    // Every slot is deleted even after a failure, and only the first error is printed and
    // returned.
    for (int slot = 0; slot < slots; ++slot) {
        err_code_t err = rr_ramp_delete(si, slot);
        if (err != 0 && first == 0) {
            gl_PrintHook("rr_ramp_delete failed: %s\n", err_name(err));
            first = err;
        }
    }
    return first;
}

// These system types need a PIFOC description before a table can be built.
bool needs_pifoc_description(const sysinfo_t* si)
{
    switch (si->systemType) {
    case SYS_TYPE_TH41:
    case SYS_TYPE_TH42S:
    case SYS_TYPE_TH51:
    case SYS_TYPE_TH52S:
    case SYS_TYPE_RELLONYQ:
    case SYS_TYPE_RELLONYQKL:
    case SYS_TYPE_RELLONYQUWO:
    case SYS_TYPE_RELLONYQKLUWO:
    case SYS_TYPE_RELLONDELTA:
        return true;
    default:
        return false;
    }
}

err_code_t build_table(sysinfo_t* si)
{
    // The table is only built once acquisition init is done.
    if (si == nullptr || si->acqInfo.acqInitDone == 0)
        return ERR_SYS_INFO_NOT_AVAIL;
    if (si->pifocInfo == nullptr && needs_pifoc_description(si))
        return ERR_WRONG_SYSTEM_TYPE;
    // Positional: empty dir, both serials -1, no PI scanner; the counters start at 0.
    setup_t s{si, {}, -1, -1, false};
    if (si->pifocInfo != nullptr)
        s.pifoc_serial = si->pifocInfo->serial;
    // These two systems get no PZT serial, so their PMI ramps are refused; the others use the
    // system serial number.
    s.pzt_serial =
        si->systemType == SYS_TYPE_RELLONYQ || si->systemType == SYS_TYPE_RELLONYQUWO ? -1 : si->serialNumber;
    s.pi_scanner = sys_has_pi_scanner(si);
    // The previous table is freed before anything is read, so a rebuild that fails does not bring
    // it back.
    rr_free_ramp_info(si);
    si->rampCfgOrder = 0;
    // Every slot in the map starts empty before any source is read.
    std::memset(si->rampSlot, RR_NO_SLOT, sizeof si->rampSlot);

    std::string value;
    const bool keep = pf_get_env(keep_env, value);
    if (keep)
        gl_PrintHook("Found env var %s\n", keep_env);
    const char* dir = u_ramps_dir();
    if (dir == nullptr)
        return ERR_NO_RAMP_INFO;
    s.dir = dir;
    gl_PrintHook("Ramp directory: %s\n", dir);

    staged_table staged;
    staged.ramps.reserve(RR_MAX_RAMPS);
    bool use_config = false;
    std::string config_path;
    // A named config file is used only when u_is_file sets bit 0; otherwise the directory scan
    // runs after a message.
    if (si->rampConfigFile != nullptr && si->rampConfigFile[0] != '\0') {
        config_path = pf_path_join(s.dir, si->rampConfigFile);
        use_config = (u_is_file(pf_name_t(config_path.c_str())) & 1) != 0;
        if (!use_config)
            gl_PrintHook("Cannot access ramp config file \"%s\"\n", si->rampConfigFile);
    }
    err_code_t err =
        use_config ? from_config_file(s, config_path, si->rampConfigFile, staged) : from_directory(s, staged);
    if (err != 0)
        return err;
    // Reached when every ramp was rejected, even though each source returned 0.
    if (staged.ramps.empty()) {
        gl_PrintHook("No usable ramp data\n");
        return ERR_NO_RAMP_INFO;
    }
    // The counts are taken before install clears the staged vector.
    if ((err = install(s, staged, count_types(staged.ramps))) != 0)
        return err;
    return set_up_slots(si, keep, s.pi_scanner);
}

} // namespace

void rr_free_ramp_info(sysinfo_t* si) { sb_free_ramp_table(si); }

// Prints the error's name, then returns it unchanged.
err_code_t rr_get_ramp_info(sysinfo_t* si)
{
    err_code_t err = build_table(si);
    if (err != 0)
        gl_PrintHook("rr_get_ramp_info: %s\n", err_name(err));
    return err;
}

// Orders ramps by sortKey, ascending; equal keys compare as 0.
int rr_compare_ramps(const rr_ramp_info_t* a, const rr_ramp_info_t* b)
{
    if (a->sortKey < b->sortKey)
        return -1;
    return a->sortKey > b->sortKey ? 1 : 0;
}

// A file made for board 0 fits any board, and CAN also takes YQKL files. A pztID that differs from
// the scanner's serial is only a warning, and the header is rewritten to the serial.
// fringesPerFrame is checked last and may be filled in.
err_code_t rr_check_ramp_compat(rr_ramp_hdr_t* hdr, const char* name, int instrBdType, int pifoc_serial,
                                int pzt_serial)
{
    const int made_for = hdr->instrBdType;
    const bool board_ok = instrBdType == INSTR_BD_CAN
                              ? made_for == 0 || made_for == INSTR_BD_YQKL || made_for == INSTR_BD_CAN
                              : made_for == 0 || made_for == instrBdType;
    if (!board_ok) {
        gl_PrintHook("Error: ramp data file %s is not compatible with this instrument\n", name);
        return ERR_WRONG_INSTR_BOARD;
    }
    const bool scan = is_scan_type(hdr->rampType);
    if (!scan && !rr_is_pmi_type(hdr->rampType)) {
        gl_PrintHook("Error: ramp data file \"%s\" is of unknown type %d\n", name, hdr->rampType);
        return ERR_CORRUPT_RAMP_FILE;
    }
    const int serial = scan ? pifoc_serial : pzt_serial;
    const char* scanner = scan ? "PIFOC" : "PZT";
    if (serial == -1) {
        gl_PrintHook("Error: ramp data file \"%s\" can only be used with a %s\n", name, scanner);
        return ERR_INVALID_PARAM;
    }
    if (hdr->pztID != serial) {
        gl_PrintHook("Warning: ramp data file \"%s\" was generated for a different %s\n", name, scanner);
        gl_PrintHook("Changing ramp S/N from %d to %d\n", hdr->pztID, serial);
        hdr->pztID = serial;
    }
    return rr_check_fringes_per_frame(hdr, name);
}

// PMI ramps with more than 13 buckets pass unchecked. 5 or 7 buckets need 0.25 and 11 or 13 need
// 0.125, and 0 takes that default; any other count up to 13 fails. Scan ramps need an odd number
// of quarter fringes, so 0.75 and -0.25 pass but 0.5 fails. A zero value is looked up by exact
// slope. The header changes only on success.
err_code_t rr_check_fringes_per_frame(rr_ramp_hdr_t* hdr, const char* name)
{
    float f = hdr->fringesPerFrame;
    bool valid = false;
    if (rr_is_pmi_type(hdr->rampType)) {
        const int n = hdr->nBuckets;
        if (n > 13)
            return 0;
        const bool quarter = n == 5 || n == 7;
        const bool eighth = n == 11 || n == 13;
        if (f == 0 && (quarter || eighth))
            f = quarter ? 0.25f : 0.125f;
        valid = (f == 0.25f && quarter) || (f == 0.125f && eighth);
    } else if (f != 0) {
        // An odd multiple of a quarter fringe.
        const double quarters = f / 0.25;
        valid = quarters == std::floor(quarters) && std::fmod(std::fabs(quarters), 2.0) == 1.0;
    } else {
        struct slope_t {
            float slope, fringes;
        };
        constexpr slope_t defaults[] = {{81, 0.25f}, {243, 0.75f}, {405, 1.25f}, {567, 1.75f}};
        for (const slope_t& d : defaults)
            if (hdr->rampSlope == d.slope) {
                f = d.fringes;
                valid = true;
            }
    }
    if (!valid) {
        gl_PrintHook("Error: invalid fringesPerFrame %g in ramp data file \"%s\"\n",
                     double{hdr->fringesPerFrame}, name);
        return ERR_INVALID_PARAM;
    }
    hdr->fringesPerFrame = f;
    return 0;
}

// Example: "extprofile3.xn" gives index 3, polar 'x' and rampDir 0, because the second character
// after the '.' is 'n'; any other character gives 1. The index must be at least 1 and no more than
// the slot count. Both slot and rampID are set to it.
bool rr_load_extprofile_ramp(sysinfo_t* si, const rr_ramp_spec_t* entry, rr_ramp_info_t* ramp, char* message)
{
    const std::string name(entry->fileName, strnlen(entry->fileName, sizeof entry->fileName));
    const std::size_t prefix = std::strlen(extprofile);
    const std::size_t dot = name.find('.');
    // The name must start with the prefix and have at least two characters after the first '.'.
    if (name.compare(0, prefix, extprofile) != 0 || dot == std::string::npos || name.size() < dot + 3) {
        std::snprintf(message, RR_MESSAGE_MAX, "Invalid external profile ramp name %s", name.c_str());
        return false;
    }
    // The index: the digits between the prefix and the '.'.
    long long n = 0;
    bool digits = dot > prefix;
    for (std::size_t i = prefix; i < dot && digits; ++i) {
        digits = name[i] >= '0' && name[i] <= '9';
        // Held at 0x7FFFFFFF, so a long digit run fails the max check below instead of
        // overflowing.
        n = std::min<long long>(n * 10 + (name[i] - '0'), 0x7FFFFFFF);
    }
    if (!digits || n < 1) {
        std::snprintf(message, RR_MESSAGE_MAX, "Invalid external profile ramp index in %s", name.c_str());
        return false;
    }
    if (!is_scan_type(entry->rampType) || entry->rampSlope == 0) {
        std::snprintf(message, RR_MESSAGE_MAX, "External profile ramp %s needs a SWLI or BTW scan slope",
                      name.c_str());
        return false;
    }
    const int max = rr_get_max_num_instr_ramps(si);
    if (n > max) {
        std::snprintf(message, RR_MESSAGE_MAX, "External profile ramp index %d is greater than maximum %d",
                      static_cast<int>(n), max);
        return false;
    }
    rr_ramp_hdr_t& h = ramp->hdr;
    h.rampType = entry->rampType;
    h.cameraRate = entry->cameraRate;
    h.grabSkip = entry->grabSkip;
    h.rampSlope = entry->rampSlope;
    h.scanLen = entry->scanLen;
    h.scanCal = entry->scanCal;
    h.fringesPerFrame = entry->fringesPerFrame;
    h.objMag = entry->objMag;
    h.sampleClkFreq = 5.0f;
    h.offset = 0x8000;
    h.polar = static_cast<unsigned char>(name[dot + 1]);
    h.rampDir = name[dot + 2] == 'n' ? 0 : 1;
    h.instrBdType = si->instrBdType;
    // Example: scanLen 100 at slope 81 gives ceil(1234.57) = 1235 buckets. At cameraRate 100 that
    // is 1235 / 100 * 5000 = 61750 points. The slope was checked to be nonzero above.
    h.nBuckets = rr_trunc_int(std::ceil(static_cast<double>(entry->scanLen) * 1000 / entry->rampSlope));
    h.nPoints = rr_trunc_int(static_cast<float>(h.nBuckets) / entry->cameraRate * 5000.0f);
    h.rampID = static_cast<std::int32_t>(n);
    ramp->hide = entry->hide;
    ramp->slot = static_cast<std::uint8_t>(n);
    std::memcpy(ramp->name, name.c_str(), name.size() + 1);
    return true;
}

// Selects the CAN PI ramp by the low byte of its ID and reads its amplitude and velocity. It then
// compares them with scanLen and with slope * cameraRate / 1000, negated for rampDir 0, allowing 1
// either way. Example: slope 81 at rate 100 expects -8.1 when rampDir is 0.
err_code_t rr_check_pi_ramp(sysinfo_t* si, const rr_ramp_info_t* ramp)
{
    if (si == nullptr || ramp == nullptr)
        return ERR_INVALID_PARAM;
    std::int32_t amplitude = 0;
    std::int32_t velocity = 0;
    err_code_t err = can_write_pi_ramp_select(si, ramp->hdr.rampID & 0xFF);
    if (err == 0)
        err = can_read_pi_ramp_amplitude(si, &amplitude);
    if (err == 0)
        err = can_read_pi_ramp_velocity(si, &velocity);
    if (err != 0)
        return err;
    const rr_ramp_hdr_t& h = ramp->hdr;
    const double expected_amplitude = h.scanLen;
    double expected_velocity = static_cast<double>(h.rampSlope) * h.cameraRate / 1000;
    if (h.rampDir == 0)
        expected_velocity = -expected_velocity;
    if (std::fabs(amplitude - expected_amplitude) > 1) {
        gl_PrintHook("PI ramp %s amplitude = %g, expected %g um\n", ramp->name, double{1.0 * amplitude},
                     expected_amplitude);
        return ERR_MISMATCHED_PI_DIG_RAMP_PARAMS;
    }
    if (std::fabs(velocity - expected_velocity) > 1) {
        gl_PrintHook("PI ramp %s velocity = %g, expected %g nm/s\n", ramp->name, double{1.0 * velocity},
                     expected_velocity);
        return ERR_MISMATCHED_PI_DIG_RAMP_PARAMS;
    }
    return 0;
}

// a starts at -1; TH41 through TH52S set it to 1, and pifocPolarity -1 and rampDir 0 each flip it.
// Example: a TH41 with polarity 1 and rampDir 1 gives 1; another system with rampDir 1 gives 2.
// With si null, rampDir 0 gives 1.
int rr_get_ramp_direction(const sysinfo_t* si, int rampDir)
{
    int a = -1;
    if (si != nullptr) {
        switch (si->systemType) {
        case SYS_TYPE_TH41:
        case SYS_TYPE_TH42S:
        case SYS_TYPE_TH51:
        case SYS_TYPE_TH52S:
            a = 1;
            break;
        default:
            break;
        }
        if (si->pifocPolarity == -1)
            a = -a;
    }
    if (rampDir == 0)
        a = -a;
    return a == 1 ? 1 : 2;
}

// The samples from trigStartAddr to trigEndAddr are searched for the first one at the offset
// level: at or above it when rampDir is nonzero, at or below otherwise. Time is counted from the
// first camera frame at or after the trigger. Example: rate 10000, trigger 50, cameraRate 100
// gives first_frame 1, and a crossing at 1050 gives 0.105 - 0.01 = 0.095.
err_code_t rr_calc_time_til_offset_crossing(rr_ramp_info_t* ramp, double khz)
{
    if (ramp == nullptr || ramp->samples == nullptr)
        return ERR_NO_RAMP_INFO;
    const rr_ramp_hdr_t& h = ramp->hdr;
    if (rr_is_pmi_type(h.rampType))
        return ERR_INVALID_PARAM;
    const double rate = 1000 * khz;
    if (!(rate > 0) || !(h.cameraRate > 0))
        return ERR_INVALID_PARAM;
    const double first_frame = std::ceil(h.trigStartAddr / rate * h.cameraRate);
    const int begin = std::max(0, h.trigStartAddr);
    const int end = std::min(h.trigEndAddr, h.nPoints);
    const std::uint16_t* s = ramp->samples;
    for (int i = begin; i < end; ++i) {
        const bool reached = h.rampDir != 0 ? s[i] >= h.offset : s[i] <= h.offset;
        if (!reached)
            continue;
        // Between the sample before and this one; a ramp that stands at the
        // level from its first sample crosses there.
        double x = i;
        // Example: samples 32000 then 33000 around offset 32768 place the crossing 0.768 past the
        // earlier sample.
        if (i > 0 && s[i - 1] != s[i])
            x = (i - 1) + (static_cast<double>(s[i - 1]) - h.offset) / (static_cast<double>(s[i - 1]) - s[i]);
        ramp->timeTilOffsetCrossing = x / rate - first_frame / h.cameraRate;
        return 0;
    }
    // A ramp that never reaches its offset is reported as corrupt, and set_timing leaves it out.
    return ERR_CORRUPT_RAMP_FILE;
}

// The time to cover half the scan at slope / 1000 per frame. Example: scanLen 100, slope 81 and
// cameraRate 100 give 50 / 0.081 / 100, about 6.17. The rate argument is unused.
err_code_t rr_calc_time_til_offset_crossing_pi(rr_ramp_info_t* ramp, double)
{
    if (ramp == nullptr)
        return ERR_NO_RAMP_INFO;
    const rr_ramp_hdr_t& h = ramp->hdr;
    if (rr_is_pmi_type(h.rampType))
        return ERR_INVALID_PARAM;
    ramp->timeTilOffsetCrossing = (h.scanLen / 2.0) / (h.rampSlope / 1000.0) / h.cameraRate;
    return 0;
}

// Unlike the value set_timing stores, this distance is never negated for direction.
err_code_t rr_get_offset_crossing_distance(const rr_ramp_info_t* ramp, double* distance)
{
    if (ramp == nullptr)
        return ERR_NO_RAMP_INFO;
    if (rr_is_pmi_type(ramp->hdr.rampType) || distance == nullptr)
        return ERR_INVALID_PARAM;
    *distance = ramp->timeTilOffsetCrossing * ramp->hdr.rampSlope * ramp->hdr.cameraRate / 1000;
    return 0;
}
