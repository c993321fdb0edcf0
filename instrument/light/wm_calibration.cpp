/*
 * Reads the wave monitor's calibration into the system record and prints it from there.
 * wm_read_calibration first reads the status. Its flag word gives the calibration format bits and
 * whether the monitor is calibrated, and together with calAge it gives the calibration time. Only
 * a calibrated monitor then has its values read, through read_cal_values: "CC?" returns a 40-byte
 * block in the second format, or only the system gain otherwise. wm_print_calibration relies on
 * the fields that this read leaves.
 */
#include <cstdio>
#include <ctime>

#include "base/hooks.h"
#include "base/time_text.h"
#include "base/units.h"
#include "config/sysinfo.h"
#include "instrument/inst_fail.h"
#include "instrument/light/wave_monitor.h"
#include "instrument/light/wm_words.h"
#include "platform/clock.h"

namespace {

constexpr int cal_reply_bytes = 40;
// Scale codes of u_convert_decimal_units: millions to ones.
constexpr int scale_millions = 1103;
constexpr int scale_ones = 1101;

double from_millions(float value) { return u_convert_decimal_units(value, scale_millions, scale_ones); }

// The system gain and, in the second format, the ADC and phase values.
err_code_t read_cal_values(sio_handle_t link, bool second_format, wm_cal_t* cal)
{
    *cal = wm_cal_t{};
    // In the first format only sysGain is set; the ADC and phase values stay zero from the reset
    // above.
    if (!second_format)
        return wm_read_sys_gain(link, &cal->sysGain);
    wm_reply_buffer reply;
    err_code_t err = wm_comm_write_rd(link, "CC?", &reply.buffer, cal_reply_bytes, 0, WM_RESP_READ_ACK, 0);
    if (err == 0)
        wm_decode_cal(reply.buffer.data, cal);
    return err;
}

} // namespace

err_code_t wm_read_calibration(sysinfo_t* si)
{
    if (si == nullptr)
        return inst_fail("wm_read_calibration", ERR_INVALID_PARAM);
    std::int64_t now = pf_wall_time_usec() / 1000000;
    wm_status_t status{};
    err_code_t err = wm_read_status(si->wmLink, &status);
    if (err != 0)
        return err;
    std::uint32_t flags = static_cast<std::uint32_t>(status.flags);
    // Only the top four flag bits are kept, and these come from the first status read even when a
    // second read is made below.
    si->wmCalFormat = static_cast<std::int32_t>(flags & WM_CAL_FORMAT_BITS);
    si->wmCalibrated = (flags & WM_FLAG_CALIBRATED) != 0 ? 1 : 0;
    // An uncalibrated monitor leaves the gains, offsets and ranges as they were; only the time is
    // cleared.
    if (si->wmCalibrated == 0) {
        si->wmCalTime = 0;
        return 0;
    }
    // calAge is unsigned 32-bit and is widened before subtracting, so a large age cannot wrap.
    // Example: now 1000000 and calAge 3600 give 996400.
    si->wmCalTime = now - std::int64_t{status.calAge};
    bool second_format = (flags & WM_FLAG_CAL_FORMAT2) != 0;
    // When neither format bit is set even after the second read, the first format is assumed.
    if (!second_format && (flags & WM_FLAG_CAL_FORMAT1) == 0) {
        // A monitor that names neither format is asked once more.
        wm_status_t again{};
        if ((err = wm_read_status(si->wmLink, &again)) != 0)
            return err;
        second_format = (static_cast<std::uint32_t>(again.flags) & WM_FLAG_CAL_FORMAT2) != 0;
    }
    wm_cal_t cal{};
    if ((err = read_cal_values(si->wmLink, second_format, &cal)) != 0)
        return err;
    si->wmSysGain = cal.sysGain;
    for (int i = 0; i < 4; ++i) {
        si->wmAdcGain[i] = cal.adcGain[i];
        si->wmAdcOffs[i] = cal.adcOffs[i];
    }
    for (int i = 0; i < 3; ++i)
        si->wmPhsOffs[i] = cal.phsOffs[i];
    // The range's lower end is always 0; its upper end and both rate bounds come from the status.
    si->wmMonRange[0] = 0.0;
    si->wmMonRange[1] = from_millions(status.maxRange);
    si->wmMonRate[0] = from_millions(status.minRate);
    si->wmMonRate[1] = from_millions(status.maxRate);
    return 0;
}

void wm_print_calibration(const sysinfo_t* si)
{
    if (si == nullptr)
        return;
    if (si->wmCalibrated == 0) {
        gl_PrintHook("Wave monitor not calibrated\n");
        return;
    }
    char when[40];
    gl_PrintHook("Wave monitor calibrated %s\n",
                 u_format_time(static_cast<std::time_t>(si->wmCalTime), when));
    // Values are printed only when the stored format has the second-format bit; the system gain is
    // printed for either format.
    if ((static_cast<std::uint32_t>(si->wmCalFormat) & WM_FLAG_CAL_FORMAT2) != 0) {
        for (int i = 0; i < 4; ++i)
            gl_PrintHook("ADC Gain %c : %f\n", 'A' + i, static_cast<double>(si->wmAdcGain[i]));
        for (int i = 0; i < 4; ++i)
            gl_PrintHook("ADC Offs %c : %u\n", 'A' + i, static_cast<unsigned>(si->wmAdcOffs[i]));
        static const char* const phases[] = {"01", "12", "23"};
        for (int i = 0; i < 3; ++i)
            gl_PrintHook("Phs Offs %s: %f\n", phases[i], si->wmPhsOffs[i]);
    }
    gl_PrintHook("System Gain: %f\n", static_cast<double>(si->wmSysGain));
}
