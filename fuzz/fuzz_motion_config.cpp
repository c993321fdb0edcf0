// Feeds arbitrary text to the motion configuration file reader through a
// temporary file, and to the encoder-table entry parser directly, and checks
// that what the reader accepts keeps the file's rules.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/hooks.h"
#include "config/sysinfo.h"
#include "fuzz/fuzz_input.h"
#include "motion/mc_config.h"
#include "platform/files.h"

namespace {

void check_config(const mc_config_t& cfg)
{
    fuzz_check(std::memchr(cfg.name, '\0', sizeof cfg.name) != nullptr);
    for (int i = 0; i < MC_N_AXES; ++i) {
        const mc_cfg_axis_t& a = cfg.axes[i];
        fuzz_check(a.home_type <= 6 && a.mult >= 2 && a.mult <= 0x3FFF);
        fuzz_check(cfg.travel[i].min <= cfg.travel[i].max || cfg.travel[i].min != cfg.travel[i].min ||
                   cfg.travel[i].max != cfg.travel[i].max);
        fuzz_check(cfg.motors[i].axis_group >= 1 && cfg.motors[i].axis_group <= 8);
        fuzz_check(a.label == 0 || std::strchr("ABPRTXYZabr", a.label) != nullptr);
    }
    int entries = 0;
    while (entries <= MC_CFG_ENC_ENTRIES && cfg.enc_table[entries].type != 0)
        ++entries;
    fuzz_check(entries <= MC_CFG_ENC_ENTRIES);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    gl_PrintHook = u_print_none;
    // The default system counts as read: its calibration file is not asked for.
    if (sysinfo[0].calFilePath == nullptr && sb_set_text(&sysinfo[0].calFilePath, "fuzz.cal") != 0)
        return 0;

    std::string text(reinterpret_cast<const char*>(data), size);
    mc_enc_entry_t entry{static_cast<std::int32_t>(size % 17), 0, 0, 0, 0, 0};
    if (mc_cfg_parse_enc_entry(&entry, text.c_str()) == 0)
        fuzz_check(entry.type >= 1 && entry.type <= 9 && entry.words >= 1 && entry.words <= 3);

    std::string path = fuzz_input_file(data, size, "fuzz_mccfg_");
    if (path.empty())
        return 0;
    mc_config_t cfg;
    mc_config_defaults(&cfg);
    if (mc_read_config_file(path.c_str(), &cfg) == 0)
        check_config(cfg);
    mc_config_free(&cfg);
    pf_remove_file(path.c_str());
    return 0;
}
