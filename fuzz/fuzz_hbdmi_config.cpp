// Feeds arbitrary text to the HBDMI configuration file reader through a
// temporary file. Whatever it accepts must lie in the statements' ranges
// and its configuration text must fit the log's room; whatever it refuses
// must come with a message inside the message room.
#include <cstdint>
#include <cstring>
#include <string>

#include "base/hooks.h"
#include "fuzz/fuzz_input.h"
#include "platform/files.h"
#include "position/hbdmi_config.h"

namespace {

bool in(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v >= lo && v <= hi; }

void check_accepted(const hbdmi_config_t& config)
{
    const hbdmi_settings_t& cfg = config.cfg;
    fuzz_check(cfg.averaging == 0 || cfg.averaging == 1);
    fuzz_check(in(cfg.primaryChanId, 0, HBDMI_CHANNELS));
    for (int i = 0; i < HBDMI_CHANNELS; ++i) {
        const hbdmi_channel_cfg_t& c = cfg.chan[i];
        fuzz_check(c.chanId == 0 || c.chanId == i + 1);
        fuzz_check(in(c.disabled, 0, 1) && in(c.averaged, 0, 1) && in(c.outputType, 0, 1) &&
                   in(c.polarity, 0, 1) && in(c.resolution, 0, 3) && in(c.filterCutoff, 0, 7) &&
                   in(c.dataRate, 0, 3));
        fuzz_check(c.scaleFactor >= -99 && c.scaleFactor <= 99);
        fuzz_check(std::strlen(c.label) <= static_cast<std::size_t>(HBDMI_LABEL_CHARS));
        if (c.averaged != 0)
            fuzz_check(cfg.averaging == 1);
    }
    // A later Channel statement may disable it again; it was named all the same.
    if (cfg.primaryChanId != 0)
        fuzz_check(cfg.chan[cfg.primaryChanId - 1].chanId == cfg.primaryChanId);
    char text[HBDMI_LOG_ROOM];
    fuzz_check(hbdmi_format_config(&config, text, sizeof text));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    gl_PrintHook = u_print_none;
    std::string path = fuzz_input_file(data, size, "fuzz_hbdmi_");
    if (path.empty())
        return 0;
    hbdmi_config_t config{};
    char message[HBDMI_CONFIG_MSG_SIZE + 1];
    message[HBDMI_CONFIG_MSG_SIZE] = '\x7f';
    err_code_t err = hbdmi_read_config(path.c_str(), &config, message);
    fuzz_check(message[HBDMI_CONFIG_MSG_SIZE] == '\x7f');
    if (err == 0) {
        fuzz_check(message[0] == '\0');
        check_accepted(config);
    } else {
        fuzz_check(err == ERR_HBDMI_CONFIG && message[0] != '\0');
    }
    pf_remove_file(path.c_str());
    return 0;
}
