/*
 * Checks tool_parse_args through parse, which puts the program name first as argv[0], builds a
 * null-terminated argv over the words and captures stderr. The cases cover the error text for each
 * kind of bad argument, keywords in any case, file names in any position, the defaults and a
 * repeated -Controls option.
 */
#include "tool/options.h"

#include <string>
#include <vector>

#include "tests/support/support.h"

namespace {

struct parse_result {
    int rc;
    tool_args_t args; // points into words
    std::string message;
    // The words are kept in the same result so the strings that args points to live as long as
    // args does.
    std::vector<std::string> words;
};

parse_result parse(std::vector<std::string> words)
{
    parse_result r{};
    r.words = std::move(words);
    r.words.insert(r.words.begin(), "Pellomar");
    std::vector<char*> argv;
    for (auto& w : r.words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    // opt_verbose is a global that the parser sets, so it is cleared before each parse to stop one
    // case leaving it true for the next.
    opt_verbose = false;
    testing::internal::CaptureStderr();
    r.rc = tool_parse_args(static_cast<int>(r.words.size()), argv.data(), &r.args);
    r.message = testing::internal::GetCapturedStderr();
    return r;
}

// Every failure returns 1, and the message quotes the argument as it was typed, with its case and
// dashes.
TEST(ToolOptions, ErrorsNameTheArgumentAsTyped)
{
    struct {
        std::vector<std::string> words;
        const char* message;
    } cases[] = {
        {{"-"}, "Missing option name after prefix '-'\n"},
        {{"in", "out", "-Controls"}, "Missing value after \"-Controls\"\n"},
        {{"in", "out", "-CONTROLS"}, "Missing value after \"-CONTROLS\"\n"},
        {{"-verb", "in", "out"}, "Unknown option \"-verb\"\n"},
        {{"-Verbosely", "in", "out"}, "Unknown option \"-Verbosely\"\n"},
        {{"--Verbose", "in", "out"}, "Unknown option \"--Verbose\"\n"},
        {{"in", "out", "third"}, "Too many filename arguments\n"},
        {{"-Verbose"}, "No input data file specified\n"},
        {{"in", "-Overwrite"}, "No output data file specified\n"},
        // Left to right: the first fault is the one reported.
        {{"a", "b", "c", "-bad"}, "Too many filename arguments\n"},
        {{"-bad", "a", "b", "c"}, "Unknown option \"-bad\"\n"},
    };
    for (const auto& c : cases) {
        parse_result r = parse(c.words);
        EXPECT_EQ(r.rc, 1) << c.message;
        EXPECT_EQ(r.message, std::string("Pellomar\nERROR: ") + c.message);
    }
}

// Keywords match in any case, and the two file names are taken in order from between the options.
TEST(ToolOptions, KeywordsIgnoreCaseAndFilesMayComeAnywhere)
{
    parse_result r = parse({"-VERBOSE", "in.dat", "-overWRITE", "out.dat", "-cOnTrOlS", "-odd.csv"});
    ASSERT_EQ(r.rc, 0) << r.message;
    EXPECT_TRUE(opt_verbose);
    EXPECT_TRUE(r.args.overwrite);
    EXPECT_STREQ(r.args.in_file, "in.dat");
    EXPECT_STREQ(r.args.out_file, "out.dat");
    // The value after "-Controls" is taken whatever it looks like.
    EXPECT_STREQ(r.args.controls_file, "-odd.csv");
    EXPECT_EQ(r.message, "");
}

TEST(ToolOptions, DefaultsAndTheLastControlsOptionWins)
{
    parse_result plain = parse({"in", "out"});
    ASSERT_EQ(plain.rc, 0);
    EXPECT_FALSE(opt_verbose);
    EXPECT_FALSE(plain.args.overwrite);
    EXPECT_STREQ(plain.args.controls_file, "Pellomar.csv");

    // With two -Controls options in different cases, the later value replaces the earlier one.
    parse_result twice = parse({"-Controls", "a.csv", "in", "out", "-controls", "b.csv"});
    ASSERT_EQ(twice.rc, 0);
    EXPECT_STREQ(twice.args.controls_file, "b.csv");
}

} // namespace
