#include "tool/pellomar.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/prompts.h"
#include "base/string_grid.h"
#include "tool/control_set.h"
#include "tool/correction.h"
#include "tool/options.h"
#include "tool/tool_error.h"
#include "tool/usage.h"

namespace {

// The arguments are narrow names, also when their first bytes would make a
// wide name of the library's.
bool is_regular_file(const char* name) { return (u_is_file(pf_narrow_name(name)) & 0xFF) == 1; }

// The name goes into the question as it is written: every '%' of it is
// doubled so that the prompt's format shows it instead of converting it.
bool confirm_overwrite(const char* name)
{
    std::string format = "Overwrite output file \"";
    for (const char* p = name; *p; ++p) {
        if (*p == '%')
            format += '%';
        format += *p;
    }
    format += "\" (%c) ? ";
    bool yes = false;
    prompt_yes_no(format.c_str(), &yes);
    return yes;
}

} // namespace

int pellomar_main(int argc, char** argv)
{
    if (argc < 2) {
        print_usage();
        return 1;
    }
    tool_args_t args;
    if (tool_parse_args(argc, argv, &args) != 0)
        return 1;
    if (!is_regular_file(args.in_file)) {
        tool_error("Cannot access input data file \"%s\"\n", args.in_file);
        return 1;
    }
    if (!is_regular_file(args.controls_file)) {
        tool_error("Cannot access controls file \"%s\"\n", args.controls_file);
        return 1;
    }
    if (opt_verbose)
        std::printf("Controls file is \"%s\"\n", args.controls_file);

    std::vector<control_set_t> sets(MAX_CONTROL_SETS);
    int count = 0;
    {
        sg_grid_t grid{};
        char message[SG_MSG_SIZE];
        if (sg_read_file(pf_narrow_name(args.controls_file), ",", &grid, message) != 0) {
            tool_error("%s\n", message);
            return 1;
        }
        int parsed = parse_control_sets(&grid, sets.data(), &count);
        sg_free(&grid);
        if (parsed != 0)
            return 1;
    }
    if (count == 0) {
        tool_error("Controls file contains no usable values\n");
        return 1;
    }
    if (opt_verbose)
        std::printf("Read %d sets of values from controls file\n", count);

    if (!args.overwrite && is_regular_file(args.out_file) && !confirm_overwrite(args.out_file))
        return 1;

    if (!process_data_file(args.in_file, args.out_file, sets.data(), count))
        return 1;
    if (opt_verbose)
        std::printf("Done\n");
    return 0;
}
