/*
 * Configures the encoded zoom through SDO writes to a single CAN node and loads its
 * position-to-magnification calibration table from a text file. klv_enc_zoom_set_backlash runs the
 * switch-on sequence in order: firmware check, motion mode with soft limits, backlash, then
 * klv_enc_zoom_load_cal. klv_enc_zoom_load_cal remembers the resolved path and the file's size and
 * modification time in the zoom record, and skips rereading while both match.
 * klv_enc_zoom_read_cal_file parses and checks the lines into a table that replaces the record's
 * table only on success. Text for the user accumulates in the optional msg string.
 */
#include "instrument/can/klv_enc_zoom.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/file_stream.h"
#include "base/files.h"
#include "base/hooks.h"
#include "config/sysinfo.h"
#include "data/matrix.h"
#include "instrument/can/can_bus.h"
#include "instrument/can/can_nodes.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace {

constexpr std::uint16_t fw_major_required = 4;
constexpr std::uint16_t fw_minor_required = 3;
constexpr std::uint8_t motion_mode_position = 3;
constexpr int max_pairs = 100;
constexpr int min_pairs = 2;
constexpr double min_mag = 0.5;
constexpr double max_mag = 6.0;

// Every write goes to the focus & ND-wheel node, and a failure is reported as
// ERR_CAN_SDO_ENC_ZOOM_ERROR.
err_code_t zoom_write(std::uint16_t index, std::uint8_t subindex, const void* value, std::uint32_t length,
                      const char* caller)
{
    return can_sdo_write2(CAN_NODE_ID_FOCUS_NDW, index, subindex, value, length, 0,
                          ERR_CAN_SDO_ENC_ZOOM_ERROR, caller);
}

void append(std::string* msg, const std::string& text)
{
    if (msg != nullptr)
        *msg += text;
}

// snprintf truncates any result longer than 1099 characters instead of writing past the buffer.
template <class... Args> std::string format(const char* fmt, Args... args)
{
    char text[1100];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

// The default calibration file, below the configuration directory.
std::string default_cal_name() { return std::string("KLV") + pf_path_separator() + "ZoomCal.txt"; }

// Accepts "12.5 1.2" through the first pattern and "12.5,1.2" or "12.5, 1.2" through the second.
// Text after the second number is not checked.
bool read_pair(const char* line, double& position, double& mag)
{
    return std::sscanf(line, "%lf %lf", &position, &mag) == 2 ||
           std::sscanf(line, "%lf,%lf", &position, &mag) == 2 ||
           std::sscanf(line, "%lf, %lf", &position, &mag) == 2;
}

// The message for a pair that cannot follow the pairs before it; empty
// when it can.
std::string check_pair(double position, double mag, const std::vector<double>& positions,
                       const std::vector<double>& mags)
{
    // NaN fails every comparison, so it is caught here too.
    if (!(std::fabs(position) <= FLT_MAX) || !(std::fabs(mag) <= FLT_MAX))
        return " Magnitude of number is unreasonable. \n";
    if (position < 0 || position > FLT_MAX)
        return format(" Position value is out of range [%g,%g] \n", 0.0, double{FLT_MAX});
    // Both limits are inclusive, so 0.5 and 6.0 pass and 0.4 fails.
    if (mag < min_mag || mag > max_mag)
        return format(" Magnification value is out of range [%g,%g] \n", min_mag, max_mag);
    // Both columns must strictly increase. For example, after positions 100 and 200, a third
    // position of 200 is rejected.
    if (!positions.empty() && position <= positions.back())
        return " Position values are not in strictly increasing order. \n";
    if (!mags.empty() && mag <= mags.back())
        return " Magnification values are not in strictly increasing order. \n";
    return {};
}

// A line_no of 0 marks an error that belongs to the whole file, so no line is quoted. An empty
// line is reported by number only.
void report_error(std::string* msg, const char* path, const std::string& what, int line_no, const char* line)
{
    append(msg, format(" Error reading KLV encoded zoom magnification calibration file \"%s\" \n", path));
    append(msg, what);
    if (line_no > 0) {
        if (line[0] != '\0')
            append(msg, format(" Error in line %d: \n  %s \n", line_no, line));
        else
            append(msg, format(" Error in line %d \n", line_no));
    }
}

// With no path remembered, the next load_cal searches for the file again instead of trusting the
// cache.
void forget_path(klv_enc_zoom_t* zoom)
{
    sb_free_text(&zoom->calPath);
    zoom->calFileSize = 0;
    zoom->calFileTime = 0;
}

} // namespace

// The low limit goes to subindex 1 and the high limit to subindex 2. If the first write fails, the
// second is not attempted.
err_code_t klv_enc_zoom_set_soft_limits(std::int32_t low, std::int32_t high)
{
    err_code_t err = zoom_write(0x607D, 1, &low, 4, "klv_enc_zoom_set_soft_limits");
    if (err == 0)
        err = zoom_write(0x607D, 2, &high, 4, "klv_enc_zoom_set_soft_limits");
    return err;
}

err_code_t klv_enc_zoom_set_motion_mode(sysinfo_t* si)
{
    if (si->klvEncZoom == nullptr)
        return ERR_INVALID_PARAM;
    const std::uint8_t mode = motion_mode_position;
    err_code_t err = zoom_write(0x2002, 0, &mode, 1, "klv_enc_zoom_set_motion_mode");
    if (err == 0)
        err = klv_enc_zoom_set_soft_limits(si->klvEncZoom->wandLim[0], si->klvEncZoom->wandLim[1]);
    return err;
}

err_code_t klv_enc_zoom_check_firmware(sysinfo_t* si)
{
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    err_code_t err = can_read_version(si, CAN_NODE_ID_FOCUS_NDW, &major, &minor);
    if (err != 0)
        return err;
    // Version 4.2 or 3.9 is rejected; 4.3 and 5.0 pass.
    if (major < fw_major_required || (major == fw_major_required && minor < fw_minor_required)) {
        gl_PrintHook("KLV encoded zoom firmware version %d.%d is old", int{major}, int{minor});
        gl_PrintHook("; version %d.%d or later is required\n", int{fw_major_required},
                     int{fw_minor_required});
        return ERR_KLV_ENC_ZOOM_FIRMWARE_VERSION_OLD;
    }
    return 0;
}

err_code_t klv_enc_zoom_set_backlash(sysinfo_t* si)
{
    klv_enc_zoom_t* zoom = si->klvEncZoom;
    // Bit 0 of config enables the zoom. An absent or disabled zoom returns success without any bus
    // traffic.
    if (zoom == nullptr || (zoom->config & 1) == 0)
        return 0;
    err_code_t err = klv_enc_zoom_check_firmware(si);
    if (err == 0)
        err = klv_enc_zoom_set_motion_mode(si);
    if (err == 0)
        err = zoom_write(0x2019, 0, &zoom->backlash, 4, "klv_enc_zoom_set_backlash");
    if (err == 0) {
        // Called with a null msg, so load messages are dropped. Only a missing file is forgiven;
        // an invalid file still fails the set-up.
        err = klv_enc_zoom_load_cal(zoom, nullptr);
        if (err == ERR_KLV_ENC_ZOOM_CANT_OPEN_CAL_FILE)
            err = 0;
    }
    return err;
}

err_code_t klv_enc_zoom_load_cal(klv_enc_zoom_t* zoom, std::string* msg)
{
    if (zoom == nullptr)
        return ERR_INVALID_PARAM;
    // The cache applies only when a table exists and a path is remembered. If the file's size and
    // time cannot be read, the path is dropped and the file is searched for below. If both match,
    // the table is kept. If either differs, the same path is read again.
    if (zoom->calTable.count > 0 && zoom->calPath != nullptr) {
        long long size = 0;
        std::time_t modified = 0;
        if (!pf_file_size_time(pf_narrow_name(zoom->calPath), &size, &modified))
            forget_path(zoom);
        else if (size == zoom->calFileSize && static_cast<std::int64_t>(modified) == zoom->calFileTime)
            return 0;
    }

    std::string name;
    if (zoom->calPath != nullptr) {
        name = zoom->calPath;
    } else {
        // Without a configured name, this resolves to "KLV", the platform separator, then
        // "ZoomCal.txt", and u_find_file turns it into a full path.
        name = zoom->calFile != nullptr ? zoom->calFile : default_cal_name();
        char* found = nullptr;
        if (u_find_file(name.c_str(), &found) != 0 || found == nullptr) {
            append(msg, format(" Cannot access KLV encoded zoom magnification calibration file \"%s\" \n",
                               name.c_str()));
            return ERR_KLV_ENC_ZOOM_CANT_OPEN_CAL_FILE;
        }
        name = found;
    }

    arr_fpair_t table;
    arr_fpair_init(&table);
    // The file is read into a local table. On failure, the record's old table is freed too and the
    // path forgotten, so the zoom ends up with no calibration.
    err_code_t err = klv_enc_zoom_read_cal_file(name.c_str(), &table, msg);
    if (err != 0) {
        arr_fpair_free(&table);
        arr_fpair_free(&zoom->calTable);
        forget_path(zoom);
        return err;
    }
    arr_fpair_free(&zoom->calTable);
    // The record takes over the local table's storage by struct copy, so the local table must not
    // be freed afterwards.
    zoom->calTable = table;
    gl_PrintHook("KLV encoded zoom calibration data loaded from file %s\n", name.c_str());

    // These are the values the cache check above compares on the next call.
    long long size = 0;
    std::time_t modified = 0;
    pf_file_size_time(pf_narrow_name(name.c_str()), &size, &modified);
    // If storing the path fails, the new table stays loaded but the path is forgotten, so the next
    // call reads the file again.
    err = sb_set_text(&zoom->calPath, name.c_str());
    if (err != 0) {
        forget_path(zoom);
        return err;
    }
    zoom->calFileSize = size;
    zoom->calFileTime = static_cast<std::int64_t>(modified);
    return 0;
}

err_code_t klv_enc_zoom_read_cal_file(const char* path, arr_fpair_t* table, std::string* msg)
{
    u_file_stream file(pf_fopen(pf_narrow_name(path), "r"));
    if (file.get() == nullptr) {
        append(msg, format(" Cannot open KLV encoded zoom magnification calibration file \"%s\" \n", path));
        return ERR_KLV_ENC_ZOOM_CANT_OPEN_CAL_FILE;
    }

    std::vector<double> positions;
    std::vector<double> mags;
    char line[512];
    int line_no = 0;
    while (std::fgets(line, sizeof line, file.get()) != nullptr) {
        ++line_no;
        // Strips the newline first and then a carriage return, so both LF and CRLF files parse.
        line[std::strcspn(line, "\n")] = '\0';
        line[std::strcspn(line, "\r")] = '\0';
        // The first line is a header and is never parsed.
        if (line_no == 1)
            continue;
        double position = 0;
        double mag = 0;
        std::string what;
        if (!read_pair(line, position, mag))
            what = " Expected two numbers (position and magnification) separated by a comma and/or space. \n";
        else
            what = check_pair(position, mag, positions, mags);
        // The limit is tested only for a valid pair. With 100 pairs stored, a further good line
        // fails without a line number, while a bad line reports its own error first.
        if (what.empty() && positions.size() >= max_pairs) {
            report_error(
                msg, path,
                format(" Too many position and magnification value pairs (maximum is %d). \n", max_pairs), 0,
                "");
            return ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE;
        }
        if (!what.empty()) {
            report_error(msg, path, what, line_no, line);
            return ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE;
        }
        positions.push_back(position);
        mags.push_back(mag);
    }
    // A file holding only its header, or a single pair, fails here.
    if (positions.size() < min_pairs) {
        report_error(msg, path,
                     format(" Too few position and magnification value pairs (minimum is %d) \n", min_pairs),
                     0, "");
        return ERR_KLV_ENC_ZOOM_INVALID_CAL_FILE;
    }

    // Values are narrowed from double to float, and count is set only after every entry is filled.
    const int count = static_cast<int>(positions.size());
    err_code_t err = arr_fpair_resize(table, count, false);
    if (err != 0)
        return err;
    for (int i = 0; i < count; ++i)
        table->data[i] = {static_cast<float>(positions[i]), static_cast<float>(mags[i])};
    table->count = count;
    return 0;
}
