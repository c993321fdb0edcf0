#include "tool/options.h"

#include <string_view>

#include "platform/state_reset.h"
#include "tool/tool_error.h"

bool opt_verbose = false;

namespace {

[[maybe_unused]] const bool options_registered = pf_state_register(
    "tool options", [] { opt_verbose = false; }, PF_STATE_SETTINGS);

} // namespace

namespace {

bool keyword_is(std::string_view typed, std::string_view keyword)
{
    if (typed.size() != keyword.size())
        return false;
    for (std::size_t i = 0; i < typed.size(); ++i) {
        char c = typed[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != keyword[i])
            return false;
    }
    return true;
}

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
        if (keyword_is(keyword, "controls")) {
            if (i + 1 >= argc) {
                tool_error("Missing value after \"-%s\"\n", keyword);
                return 1;
            }
            args->controls_file = argv[++i];
        } else if (keyword_is(keyword, "overwrite")) {
            args->overwrite = true;
        } else if (keyword_is(keyword, "verbose")) {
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
