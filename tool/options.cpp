/*
 * Holds the verbose flag and turns the command line into a tool_args_t in one left-to-right pass:
 * dashed words are options, and other words fill the input name and then the output name. The flag
 * is set only here and is put back to false by a callback registered for settings resets.
 */
#include "tool/options.h"

#include "platform/state_reset.h"
#include "platform/text_case.h"
#include "tool/tool_error.h"

bool opt_verbose = false;

namespace {

// The stored result only makes the registration run during static initialisation.
[[maybe_unused]] const bool options_registered = pf_state_register(
    "tool options", [] { opt_verbose = false; }, PF_STATE_SETTINGS);

} // namespace

namespace {

} // namespace

int tool_parse_args(int argc, char** argv, tool_args_t* args)
{
    *args = tool_args_t{nullptr, nullptr, DEFAULT_CONTROLS_FILE, false};
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (arg[0] != '-') {
            if (!args->in_file) {
                args->in_file = arg;
            } else if (!args->out_file) {
                args->out_file = arg;
            } else {
                tool_error("Too many filename arguments\n");
                return 1;
            }
            continue;
        }
        const char* keyword = arg + 1;
        if (*keyword == '\0') {
            tool_error("Missing option name after prefix '-'\n");
            return 1;
        }
        if (pf_equal_nocase(keyword, "controls")) {
            // A trailing "-Controls" fails instead of keeping the default name.
            if (i + 1 >= argc) {
                tool_error("Missing value after \"-%s\"\n", keyword);
                return 1;
            }
            args->controls_file = argv[++i];
        } else if (pf_equal_nocase(keyword, "overwrite")) {
            args->overwrite = true;
        } else if (pf_equal_nocase(keyword, "verbose")) {
            opt_verbose = true;
        } else {
            tool_error("Unknown option \"-%s\"\n", keyword);
            return 1;
        }
    }
    if (!args->in_file) {
        tool_error("No input data file specified\n");
        return 1;
    }
    if (!args->out_file) {
        tool_error("No output data file specified\n");
        return 1;
    }
    return 0;
}
