/*
 * Reads a ramp configuration file line by line into an array of entries for the caller. Each line
 * is split into blank-separated tokens; blank lines and lines whose first token starts with '#'
 * are passed over, and the rest go to entry_parser, which checks the columns in order and keeps
 * the first failure as a line_error. error_report prints each failure under a heading shown once
 * and counts the skipped lines. entry_list gathers accepted entries in a block from the allocation
 * hooks, which the reader hands to the caller only when the whole read succeeds.
 */
#include <cfloat>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/hooks.h"
#include "instrument/ramp/ramp_config.h"
#include "instrument/ramp/ramp_config_text.h"
#include "instrument/ramp/ramp_stream.h"
#include "platform/files.h"

namespace {

// Limit on a line's text, counted without its line end. The 512-byte read buffer holds any line
// within it, so a longer line shows up already in its first piece and ends the read.
constexpr std::size_t max_line_chars = 200;
// Bad lines skipped before the read gives up, so the 21st bad line fails it.
constexpr int tolerated_errors = 20;
// Slots the entry block gains each time it is full: capacity goes 0, 5, 10, so the sixth append
// grows it.
constexpr int growth = 5;

// Names for the messages, indexed by field number minus one, so field 3 is "ScanLen".
constexpr const char* column_names[] = {
    "RampType",  "FileName", "ScanLen", "CameraRate", "CameraInterlace", "GrabSkip", "FringesPerFrame",
    "RampSlope", "ObjMag",   "ScanCal", "Hide"};

std::string text_of(const char* format, ...) U_PRINTF_FORMAT(1, 2);
// Formats into a 512-byte buffer; vsnprintf cuts longer text to fit and still ends it with a 0.
std::string text_of(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// first is the headline that error_report prints before the line number; second, when not empty,
// is the rule text printed after the line, ending in its own newline.
struct line_error {
    std::string first;
    std::string second;
};

using tokens_t = std::vector<std::string>;

// Carriage returns count as blanks, so that a file with Windows line ends
// reads the same on every host.
tokens_t split(const char* line)
{
    tokens_t tokens;
    std::string_view rest(line);
    constexpr std::string_view blanks = " \t\r\n";
    for (;;) {
        std::size_t start = rest.find_first_not_of(blanks);
        if (start == std::string_view::npos)
            return tokens;
        rest.remove_prefix(start);
        // find_first_of gives npos for the last token, so min takes the rest of the view.
        std::size_t end = std::min(rest.find_first_of(blanks), rest.size());
        tokens.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end);
    }
}

// A column's leading number; the text after it does not count.
bool leading_double(const std::string& token, double& value)
{
    char* end = nullptr;
    value = std::strtod(token.c_str(), &end);
    return end != token.c_str();
}

// Like leading_double, but the long from strtol is clamped to int, so "99999999999" yields the int
// maximum, which every int column's rule refuses.
bool leading_int(const std::string& token, int& value)
{
    char* end = nullptr;
    long v = std::strtol(token.c_str(), &end, 10);
    if (v > std::numeric_limits<int>::max())
        v = std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min())
        v = std::numeric_limits<int>::min();
    value = static_cast<int>(v);
    return end != token.c_str();
}

// Single precision as the entry stores it; values past its range become
// infinite, which every column rule refuses.
float as_float(double v)
{
    if (v > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (v < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(v);
}

// Checks the columns in order; the first that fails makes the line's error.
class entry_parser {
  public:
    // Holds a reference to the tokens, which must outlive the parser and must not be empty, since
    // type reads the first token without a check.
    explicit entry_parser(const tokens_t& tokens) : tokens_(tokens) {}

    // The && chain stops at the first failing column, and type runs first because values reads the
    // rampType it sets.
    bool parse(rr_ramp_spec_t& e) { return type(e) && file_name(e) && values(e) && hide(e); }
    const line_error& error() const { return error_; }

  private:
    const tokens_t& tokens_;
    line_error error_;

    // Records the error and returns false, so that a column check can end with return fail(...).
    bool fail(std::string first, std::string second = {})
    {
        error_ = {std::move(first), std::move(second)};
        return false;
    }
    // field is 1-based: field 3 needs at least three tokens.
    bool present(int field)
    {
        if (tokens_.size() >= static_cast<std::size_t>(field))
            return true;
        return fail(text_of("Missing %s value (field %d)", column_names[field - 1], field));
    }
    // A column's value is 0 when the column holds no number, so that the
    // message shows what the entry would have held.
    template <class Rule> bool float_column(int field, float& value, Rule valid, std::string rule_text)
    {
        if (!present(field))
            return false;
        double v = 0;
        bool numeric = leading_double(tokens_[field - 1], v);
        // On failure value still holds what was parsed, or 0, and that is what the message prints.
        value = numeric ? as_float(v) : 0.0f;
        if (numeric && valid(value))
            return true;
        return fail(text_of("Invalid %s value %g (field %d)", column_names[field - 1], value, field),
                    std::move(rule_text));
    }
    template <class Rule> bool int_column(int field, int& value, Rule valid, std::string rule_text)
    {
        if (!present(field))
            return false;
        int v = 0;
        bool numeric = leading_int(tokens_[field - 1], v);
        value = numeric ? v : 0;
        if (numeric && valid(value))
            return true;
        return fail(text_of("Invalid %s value %d (field %d)", column_names[field - 1], value, field),
                    std::move(rule_text));
    }

    bool type(rr_ramp_spec_t& e)
    {
        // Only the first four characters count: "SWLIX" reads as SWLI and "BTW12" as BTW with
        // index 1, while "PMI2" compares as four characters and is refused.
        std::string_view t = std::string_view(tokens_[0]).substr(0, 4);
        if (t == "SWLI") {
            e.rampType = 0;
        } else if (t == "PMI") {
            e.rampType = 1;
        } else if (t.substr(0, 3) == "BTW") {
            e.rampType = 17;
            // A bare "BTW" leaves wavelenIndex at the 0 of the caller's zeroed entry.
            if (t.size() == 4) {
                if (t[3] < '1' || t[3] > '4')
                    return fail(text_of("Invalid BTW wavelength index (field %d)", 1),
                                text_of("Wavelength index must be an integer in the range [%d,%d]\n", 1, 4));
                e.wavelenIndex = t[3] - '0';
            }
        } else {
            return fail(text_of("Invalid %s value (field %d)", column_names[0], 1),
                        text_of("Allowed %s values are SWLI, PMI, BTW, and BTWX\n"
                                "where X is a wavelength index in the range [%d,%d]\n",
                                column_names[0], 1, 4));
        }
        return true;
    }
    bool file_name(rr_ramp_spec_t& e)
    {
        if (!present(2))
            return false;
        const std::string& name = tokens_[1];
        // A name of up to 80 characters fits fileName together with its terminating 0, which the
        // memcpy copies along with it.
        if (name.size() > static_cast<std::size_t>(RR_SPEC_FILE_NAME_MAX))
            return fail(
                text_of("%s is too long (field %d)", column_names[1], 2),
                text_of("The %s may be up to %d characters\n", column_names[1], RR_SPEC_FILE_NAME_MAX));
        std::memcpy(e.fileName, name.c_str(), name.size() + 1);
        return true;
    }
    // The columns after the file name, in order.
    bool values(rr_ramp_spec_t& e)
    {
        // The lambdas capture these flags, so each rule follows the type already parsed; for
        // example scanLen must be exactly 0 for PMI but above 0 and below 1000 for SWLI or BTW.
        const bool pmi = e.rampType == 1;
        const bool btw = e.rampType == 17;
        return float_column(
                   3, e.scanLen, [&](float v) { return pmi ? v == 0 : v > 0 && v < 1000; },
                   text_of("For PMI ramps, the %s value must be 0\nFor SWLI or BTW ramps, it must be greater "
                           "than %g and less than %g (um)\n",
                           column_names[2], 0.0, 1000.0)) &&
               float_column(
                   4, e.cameraRate, [](float v) { return v > 0 && v <= 50000; },
                   text_of("The %s value must be greater than 0 and less than %g (Hz)\n", column_names[3],
                           50000.0)) &&
               int_column(
                   5, e.cameraInterlace, [](int v) { return v == 0 || v == 1; },
                   text_of("The %s value must be 0 or 1\n", column_names[4])) &&
               int_column(
                   6, e.grabSkip, [](int v) { return v >= 0 && v < 100; },
                   text_of("The %s value must be greater than or equal to %d and less than %d\n",
                           column_names[5], 0, 100)) &&
               float_column(
                   7, e.fringesPerFrame, [](float v) { return v > 0 && v < 10; },
                   text_of("The %s value must be greater than %g and less than %g\n", column_names[6], 0.0,
                           10.0)) &&
               float_column(
                   8, e.rampSlope, [&](float v) { return v >= 0 && v < 4000 && (pmi || v != 0); },
                   text_of("For PMI ramps, the %s value may be 0\nFor SWLI or BTW ramps, it must be greater "
                           "than %g and less than %g (nm/frm)\n",
                           column_names[7], 0.0, 4000.0)) &&
               float_column(
                   9, e.objMag, [&](float v) { return v >= 0 && v < 1000 && (!btw || v != 0); },
                   text_of("For PMI or SWLI ramps, the %s value may be 0\nFor BTW ramps, it must be greater "
                           "than %g and less than %g\n",
                           column_names[8], 0.0, 1000.0)) &&
               float_column(
                   10, e.scanCal, [&](float v) { return pmi ? v == 0 : v > 0.5 && v < 1.5; },
                   text_of("For PMI ramps, the %s value must be 0\nFor SWLI or BTW ramps, it must be greater "
                           "than %g and less than %g\n",
                           column_names[9], 0.5, 1.5));
    }
    // An absent hide column, or one that begins a comment, means 0.
    bool hide(rr_ramp_spec_t& e)
    {
        // Tokens past the eleventh are never looked at; when the column is skipped, hide keeps the
        // 0 of the caller's zeroed entry.
        if (tokens_.size() < 11 || tokens_[10][0] == '#')
            return true;
        return int_column(
            11, e.hide, [](int v) { return v == 0 || v == 1; },
            text_of("The %s value must be blank, 0 or 1\n", column_names[10]));
    }
};

// The entries read so far, in a block from the allocation hooks.
class entry_list {
  public:
    // Frees the block unless release has handed it out, so entries gathered before a failed read
    // go back to the hooks.
    ~entry_list() { gl_FreeHook(block_); }
    bool append(const rr_ramp_spec_t& e)
    {
        // A full block grows by growth slots, which are zeroed; when the reallocation gives null,
        // append returns false and block_ and capacity_ stay as they were.
        if (count_ == capacity_) {
            std::size_t grown = static_cast<std::size_t>(capacity_) + growth;
            auto* p = static_cast<rr_ramp_spec_t*>(gl_ReallocHook(block_, grown * sizeof(rr_ramp_spec_t)));
            if (p == nullptr)
                return false;
            std::memset(p + capacity_, 0, growth * sizeof(rr_ramp_spec_t));
            block_ = p;
            capacity_ += growth;
        }
        block_[count_++] = e;
        return true;
    }
    int count() const { return count_; }
    // Passes the block to the caller; with block_ null the list no longer owns it.
    rr_ramp_spec_t* release()
    {
        rr_ramp_spec_t* p = block_;
        block_ = nullptr;
        return p;
    }

  private:
    rr_ramp_spec_t* block_ = nullptr;
    int count_ = 0;
    int capacity_ = 0;
};

class error_report {
  public:
    explicit error_report(const char* path) : path_(path) {}

    // line_no 0: no line number; line null: the line's text is not at hand.
    void print(int line_no, const char* line, const line_error& error)
    {
        // The heading naming the file is printed once, before the first message of a read.
        if (!printed_) {
            gl_PrintHook("Error reading ramp config file \"%s\"\n", path_);
            printed_ = true;
        }
        if (line_no == 0) {
            gl_PrintHook("%s\n", error.first.c_str());
        } else if (line == nullptr) {
            gl_PrintHook("%s in line %d\n", error.first.c_str(), line_no);
        } else {
            std::size_t n = std::strlen(line);
            // fgets keeps the line's '\n' unless the file's last line has none, so a newline is
            // added only then.
            const char* end = n > 0 && line[n - 1] == '\n' ? "" : "\n";
            gl_PrintHook("%s in line %d:\n  %s%s", error.first.c_str(), line_no, line, end);
        }
        if (!error.second.empty())
            gl_PrintHook("%s", error.second.c_str());
    }
    // Counts a line that is skipped; false when it is one too many.
    bool tolerate()
    {
        if (++skipped_ <= tolerated_errors)
            return true;
        gl_PrintHook("Too many errors reading ramp config file \"%s\"\n", path_);
        return false;
    }

  private:
    const char* path_;
    bool printed_ = false;
    int skipped_ = 0;
};

// Joins the description lines with '\n' between them and none at the end; the caller's format
// supplies the last one.
std::string description_block()
{
    std::string block;
    for (const char* line : rr_cfg_description)
        block.append(block.empty() ? "" : "\n").append(line);
    return block;
}

// The length of a line without its line end.
std::size_t text_length(const char* line)
{
    std::size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] == '\n')
        --n;
    if (n > 0 && line[n - 1] == '\r')
        --n;
    return n;
}

} // namespace

err_code_t rr_read_ramp_config_file(const char* path, rr_ramp_spec_t** entries, int* count)
{
    // A non-null *entries is refused, so an array the caller already holds is never overwritten.
    if (entries == nullptr || *entries != nullptr || count == nullptr)
        return ERR_INVALID_PARAM;
    *count = 0;
    if (path == nullptr)
        path = "";
    // rr_file_closer closes the file on every return path.
    std::unique_ptr<std::FILE, rr_file_closer> stream(pf_fopen(path, "rb"));
    if (stream == nullptr) {
        gl_PrintHook("Cannot open ramp config file \"%s\"\n", path);
        return ERR_CANT_OPEN_FILE;
    }

    entry_list list;
    error_report report(path);
    err_code_t result = 0;
    int line_no = 0;
    // Counts the lines taken as entries, accepted or not, for the closing summary.
    int specs = 0;
    char line[512];
    while (std::fgets(line, sizeof line, stream.get()) != nullptr) {
        // Checked before line_no advances, so the number printed is this line's; its text is too
        // long to echo and is left out.
        if (text_length(line) > max_line_chars) {
            report.print(line_no + 1, nullptr,
                         {text_of("Line longer than %d characters", static_cast<int>(max_line_chars)), {}});
            result = ERR_CORRUPT_RAMP_CFG_FILE;
            break;
        }
        ++line_no;
        tokens_t tokens = split(line);
        // A line whose first non-blank character is '#' is a comment, whatever follows it.
        if (tokens.empty() || tokens[0][0] == '#')
            continue;
        ++specs;
        // Value-initialised, so wavelenIndex and hide start at 0 when their columns leave them
        // unset.
        rr_ramp_spec_t entry{};
        entry_parser parser(tokens);
        if (!parser.parse(entry)) {
            // tolerate runs before print, so the 21st bad line ends the read with only the "Too
            // many errors" message, not its own.
            if (!report.tolerate()) {
                result = ERR_CORRUPT_RAMP_CFG_FILE;
                break;
            }
            report.print(line_no, line, parser.error());
            continue;
        }
        // Running out of memory ends the read, and the list's destructor frees what it has
        // gathered.
        if (!list.append(entry)) {
            report.print(line_no, line, {"Out of memory", {}});
            result = ERR_NO_MEM;
            break;
        }
    }
    // The file is closed before the summary, since nothing more is read from it.
    stream.reset();

    // With no accepted entry, the format help is printed; an error already set (a long line, too
    // many errors, no memory) is kept, and otherwise the read fails as corrupt, as for a file of
    // only comments.
    if (list.count() == 0) {
        gl_PrintHook("No acceptable ramp specs in ramp config file \"%s\"\n", path);
        gl_PrintHook("Format description and sample:\n%s\n%s\n", description_block().c_str(),
                     rr_cfg_sample_entry);
        if (result == 0)
            result = ERR_CORRUPT_RAMP_CFG_FILE;
    } else if (result == 0 && list.count() < specs) {
        gl_PrintHook("Accepted %d of %d ramp specs in ramp config file \"%s\"\n", list.count(), specs, path);
    }
    // On failure *entries stays null and *count stays 0, and the list frees its block.
    if (result != 0)
        return result;
    *count = list.count();
    *entries = list.release();
    return 0;
}
