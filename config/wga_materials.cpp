// The reader of the WGA materials file. A bad material line is reported
// and skipped, so one typing error does not lose the other materials; a
// file without its heading, in another format, with an overlong line or
// with more than ten bad lines is refused as a whole.
#include "config/wga_materials.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/errors.h"
#include "base/hooks.h"
#include "config/sysinfo.h"
#include "platform/files.h"

namespace {

// Found anywhere in a line whose first word starts with '#'; the line must also carry Format
// followed by file_format.
constexpr const char* heading_text = "Veridane WGA Materials File";
constexpr const char* format_word = "Format";
constexpr int file_format = 1;
// A line longer than max_line characters is fatal; line_buffer only bounds what is stored, so a
// longer line can still be measured and reported.
constexpr int max_line = 200;
constexpr int line_buffer = 999;
// Counted across the whole file; reaching this count makes the read fatal, so the eleventh problem
// stops it.
constexpr int max_reports = 11;
constexpr int table_step = 5;
constexpr double full_turn = 6.283185307179586;

constexpr const char* sample_line =
    "\"Aluminum\"  023.000000  085.000000  00.035766  00.000000  00.000000  00.000000  00.000000  # 606";

// The printable name and inclusive range of a number field; both parse_value and the help text
// read it.
struct field_t {
    const char* name;
    double low;
    double high;
};

// Fields 2 to 8 of a material line.
constexpr field_t number_fields[7] = {
    {"N", 0.0, 100.0},
    {"K", 0.0, 100.0},
    {"PCOR", -full_turn, full_turn},
    {"Disper[0]", -full_turn, full_turn},
    {"Disper[1]", -full_turn, full_turn},
    {"Disper[2]", -full_turn, full_turn},
    {"Disper[3]", -full_turn, full_turn},
};

// Built once; a static buffer, since the text lives as long as the process
// and belongs to no record.
char format_text[2048];
// Set only once the help text was built whole, so a failed build is tried again on the next read.
bool format_built = false;

const char* const separators = " \t\r\n";

// A growing table of records that always keeps a zero-filled one at its end.
class Table {
  public:
    Table() = default;
    ~Table()
    {
        if (records_ != nullptr)
            gl_FreeHook(records_);
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    // The next record to fill, or null when memory ran out.
    wga_material_t* next()
    {
        // Grows while just one unused record remains, so the end record stays zero-filled: from
        // empty, the first call grows to 5 and hands out record 0, and the fifth call, with 4
        // used, grows to 10.
        if (used_ + 1 >= capacity_) {
            std::int64_t capacity = static_cast<std::int64_t>(capacity_) + table_step;
            std::int64_t bytes = capacity * static_cast<std::int64_t>(sizeof(wga_material_t));
            // Checked in 64 bits so the new count and byte size cannot wrap; on either failure the
            // table keeps what it had.
            if (capacity > INT32_MAX || static_cast<std::uint64_t>(bytes) > SIZE_MAX)
                return nullptr;
            void* grown = gl_ReallocHook(records_, static_cast<std::size_t>(bytes));
            if (grown == nullptr)
                return nullptr;
            records_ = static_cast<wga_material_t*>(grown);
            std::memset(records_ + capacity_, 0, sizeof(wga_material_t) * table_step);
            capacity_ = static_cast<std::int32_t>(capacity);
        }
        return &records_[used_++];
    }

    // After this the destructor frees nothing; the records are the caller's.
    wga_material_t* release()
    {
        wga_material_t* records = records_;
        records_ = nullptr;
        return records;
    }

  private:
    wga_material_t* records_ = nullptr;
    std::int32_t used_ = 0;
    std::int32_t capacity_ = 0;
};

// Reads one materials file line by line into a Table, counting problems; run drives it, and
// take_table hands the table over only after a successful run, otherwise the Table's destructor
// frees it.
class Reader {
  public:
    explicit Reader(std::FILE* file) : file_(file) {}

    err_code_t run();
    wga_material_t* take_table() { return table_.release(); }

  private:
    enum class Line { done, eof, too_long, read_error };

    Line read_line();
    err_code_t handle_line();
    err_code_t handle_comment(char* words);
    err_code_t handle_material();
    bool parse_name(wga_material_t* m, const char*& rest);
    bool parse_numbers(wga_material_t* m, const char*& rest);
    void report(bool with_line, const char* explanation, const char* format, ...) U_PRINTF_FORMAT(4, 5);
    void explain_number(const field_t& field, const char* word, int number);

    std::FILE* file_;
    Table table_;
    char line_[line_buffer + 1] = {};
    int line_number_ = 0;
    // Set for the current line so that report prints only its number, not its truncated text.
    bool too_long_ = false;
    bool heading_ = false;
    bool fatal_ = false;
    int reports_ = 0;
    // Material lines seen and material lines stored; accepted_ also numbers the stored materials.
    int found_ = 0;
    int accepted_ = 0;
};

// Reads the next line, cut at its first CR and LF.
Reader::Line Reader::read_line()
{
    std::size_t length = 0;
    bool any = false;
    bool cut = false;
    int c;
    // Reads bytes up to an LF; from the first CR or NUL on, the rest of the line is consumed but
    // dropped, and characters past line_buffer are counted but not stored.
    while ((c = std::fgetc(file_)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (c == '\r' || c == '\0')
            cut = true;
        if (!cut && length < line_buffer)
            line_[length] = static_cast<char>(c);
        if (!cut)
            ++length;
    }
    if (std::ferror(file_))
        return Line::read_error;
    // A last line without an LF still counts; only a read that gets no byte at all ends the file.
    if (!any)
        return Line::eof;
    ++line_number_;
    line_[length < line_buffer ? length : line_buffer] = '\0';
    // Only characters before a CR or NUL count toward the limit: 250 of them give too_long.
    return length > static_cast<std::size_t>(max_line) ? Line::too_long : Line::done;
}

void Reader::report(bool with_line, const char* explanation, const char* format, ...)
{
    if (reports_ == 0)
        gl_PrintHook("Error(s) reading WGA materials file:\n");
    char message[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    gl_PrintHook("\t%s\n", message);
    if (with_line) {
        if (too_long_)
            gl_PrintHook("\tError in line %d\n", line_number_);
        else
            gl_PrintHook("\tError in line %d:\n  %s\n", line_number_, line_);
    }
    if (explanation != nullptr)
        gl_PrintHook("\t%s", explanation);
    // Counts every report, including those whose line already ended the read on its own.
    if (++reports_ >= max_reports) {
        gl_PrintHook("Too many errors reading WGA materials file\n");
        fatal_ = true;
    }
}

void Reader::explain_number(const field_t& field, const char* word, int number)
{
    char explanation[256];
    std::snprintf(
        explanation, sizeof explanation,
        "\tThe %s value must be a number\n\tgreater than or equal to %g and\n\tless than or equal to %g\n",
        field.name, field.low, field.high);
    report(true, explanation, "Invalid %s value \"%s\" (field %d)", field.name, word, number);
}

// The word at text, copied into word (cut to its size); the text after it.
const char* next_word(const char* text, char* word, std::size_t size)
{
    // Skips leading blanks; the return points past the whole word even when the copy was cut to
    // size.
    text += std::strspn(text, separators);
    std::size_t length = std::strcspn(text, separators);
    std::size_t kept = length < size - 1 ? length : size - 1;
    std::memcpy(word, text, kept);
    word[kept] = '\0';
    return text + length;
}

// At most WGA_MATERIAL_COMMENT_MAX characters; the record keeps the terminator.
void copy_comment(char (&comment)[WGA_MATERIAL_COMMENT_MAX + 1], const char* text)
{
    std::size_t length = std::strlen(text);
    if (length > WGA_MATERIAL_COMMENT_MAX)
        length = WGA_MATERIAL_COMMENT_MAX;
    std::memcpy(comment, text, length);
    comment[length] = '\0';
}

// A leading '*' or '?' means not known and stores HUGE_VAL whatever follows; otherwise the whole
// word must be a number in the field's inclusive range, so 100 passes for N and 100.5 does not.
bool parse_value(const char* word, const field_t& field, double& value)
{
    if (word[0] == '*' || word[0] == '?') {
        value = HUGE_VAL;
        return true;
    }
    char* end = nullptr;
    errno = 0;
    value = std::strtod(word, &end);
    // Rejects a word with no number, trailing characters as in 1.5x, and values outside the double
    // range.
    if (end == word || *end != '\0' || errno == ERANGE)
        return false;
    // Written so that a NaN fails too.
    return value >= field.low && value <= field.high;
}

bool Reader::parse_name(wga_material_t* m, const char*& rest)
{
    // The name opens with a double or single quote and ends at the next quote of the same kind, so
    // the other kind may appear inside it.
    const char* start = line_ + std::strspn(line_, separators);
    const char* close = nullptr;
    if (*start == '"' || *start == '\'')
        close = std::strchr(start + 1, *start);
    if (close == nullptr || close - start - 1 > WGA_MATERIAL_NAME_MAX) {
        char word[line_buffer + 1];
        next_word(line_, word, sizeof word);
        char explanation[128];
        std::snprintf(explanation, sizeof explanation,
                      "The %s must be quoted text up to %d characters long\n", "Name", WGA_MATERIAL_NAME_MAX);
        report(true, explanation, "Invalid %s value \"%s\" (field %d)", "Name", word, 1);
        return false;
    }
    // Copies no terminator; the bytes after the name stay as handle_material zeroed them.
    std::memcpy(m->name, start + 1, static_cast<std::size_t>(close - start - 1));
    rest = close + 1;
    return true;
}

bool Reader::parse_numbers(wga_material_t* m, const char*& rest)
{
    double* targets[7] = {&m->n, &m->k, &m->pcor, &m->disper[0], &m->disper[1], &m->disper[2], &m->disper[3]};
    for (int i = 0; i < 7; ++i) {
        char word[line_buffer + 1];
        // rest advances past each word, so the numbers are taken in order after the closing quote.
        rest = next_word(rest, word, sizeof word);
        // Too few words on the line; numbers are fields 2 to 8 because the name is field 1.
        if (word[0] == '\0') {
            report(true, nullptr, "Missing %s value (field %d)", number_fields[i].name, i + 2);
            return false;
        }
        if (!parse_value(word, number_fields[i], *targets[i])) {
            explain_number(number_fields[i], word, i + 2);
            return false;
        }
    }
    return true;
}

err_code_t Reader::handle_material()
{
    ++found_;
    // Parsed into a local record, so a refused line takes no table slot and leaves no partial
    // record behind.
    wga_material_t parsed;
    std::memset(&parsed, 0, sizeof parsed);
    const char* rest = nullptr;
    // A bad line has been reported and is skipped with success; only running out of memory stops
    // the read.
    if (!parse_name(&parsed, rest) || !parse_numbers(&parsed, rest))
        return 0;
    const char* comment = rest + std::strspn(rest, separators);
    // After the seven numbers only blanks or a '#' comment may follow; the comment is kept with
    // its '#'.
    if (*comment != '\0' && *comment != '#') {
        char word[line_buffer + 1];
        next_word(comment, word, sizeof word);
        report(true, nullptr, "Unexpected token \"%s\" (field %d)", word, 9);
        return 0;
    }
    copy_comment(parsed.comment, comment);
    wga_material_t* m = table_.next();
    if (m == nullptr)
        return ERR_NO_MEM;
    // Numbers accepted materials from 0 in file order; comment records are skipped.
    parsed.index = static_cast<std::int16_t>(accepted_++);
    *m = parsed;
    return 0;
}

// The word after Format on a heading line, as a decimal number.
bool heading_format(const char* line, long& format)
{
    // A heading ending in Format 1 gives 1; Format 1a, or no word after Format, fails.
    char word[line_buffer + 1];
    const char* rest = line;
    for (;;) {
        rest = next_word(rest, word, sizeof word);
        if (word[0] == '\0')
            return false;
        if (std::strcmp(word, format_word) == 0)
            break;
    }
    next_word(rest, word, sizeof word);
    char* end = nullptr;
    errno = 0;
    format = std::strtol(word, &end, 10);
    return end != word && *end == '\0' && errno != ERANGE;
}

err_code_t Reader::handle_comment(char* first_word)
{
    // Reached only for lines whose first word begins with '#', so the heading is written as a
    // comment; a repeated heading is checked again.
    if (std::strstr(line_, heading_text) != nullptr) {
        long format = 0;
        if (!heading_format(line_, format)) {
            report(true, nullptr, "Heading is missing a file format specification");
            fatal_ = true;
        } else if (format != file_format) {
            report(true, nullptr, "File format %d is not supported", static_cast<int>(format));
            fatal_ = true;
        } else {
            heading_ = true;
        }
        return 0;
    }
    // A first word starting with ## drops the line; a lone # or #text keeps the whole line as a
    // comment record with index -1, placed in file order among the materials.
    if (first_word[1] == '#')
        return 0;
    wga_material_t* m = table_.next();
    if (m == nullptr)
        return ERR_NO_MEM;
    m->index = -1;
    copy_comment(m->comment, line_);
    return 0;
}

err_code_t Reader::handle_line()
{
    char word[line_buffer + 1];
    next_word(line_, word, sizeof word);
    if (word[0] == '\0')
        return 0;
    // Comment lines, the heading included, are handled before the heading check, so comments may
    // precede the heading; blank lines are ignored.
    if (word[0] == '#')
        return handle_comment(word);
    // A material line before the heading ends the read.
    if (!heading_) {
        report(false, nullptr, "Missing heading");
        fatal_ = true;
        return 0;
    }
    return handle_material();
}

err_code_t Reader::run()
{
    while (!fatal_) {
        Line got = read_line();
        if (got == Line::eof)
            break;
        if (got == Line::read_error)
            return ERR_CANT_READ_FILE;
        too_long_ = got == Line::too_long;
        if (too_long_) {
            report(true, nullptr, "Line longer than %d characters", max_line);
            fatal_ = true;
            break;
        }
        err_code_t err = handle_line();
        if (err != 0)
            return err;
    }
    if (fatal_)
        return ERR_WGA_CORRUPT_MATLS_FILE;
    // Comment records do not count: with no material accepted, the help text and a sample line are
    // printed and the file is refused.
    if (accepted_ == 0) {
        gl_PrintHook("No acceptable material specs found\n");
        gl_PrintHook("File heading (required):\n\n## %s - %s %d\n", heading_text, format_word, file_format);
        gl_PrintHook("Line format description:\n\n%s\n", wga_materials_format());
        gl_PrintHook("Sample line:\n\n%s\n", sample_line);
        return ERR_WGA_CORRUPT_MATLS_FILE;
    }
    if (accepted_ < found_)
        gl_PrintHook("Accepted %d of %d material specs\n", accepted_, found_);
    return 0;
}

} // namespace

err_code_t wga_materials_format_text()
{
    if (format_built)
        return 0;
    int length = std::snprintf(
        format_text, sizeof format_text,
        "## Field 1: Name       the material name in double or single quotes, up to %d characters\n"
        "## Field 2: N          refractive index, %g to %g\n"
        "## Field 3: K          extinction coefficient, %g to %g\n"
        "## Field 4: PCOR       phase change on reflection in radians, %g to %g\n"
        "## Field 5: Disper[0]  dispersion at 0.8X (75 mm field of view) in radians, %g to %g\n"
        "## Field 6: Disper[1]  dispersion at 1.0X (65 mm field of view) in radians, %g to %g\n"
        "## Field 7: Disper[2]  dispersion at 1.7X (35 mm field of view) in radians, %g to %g\n"
        "## Field 8: Disper[3]  dispersion at 4.0X (15 mm field of view) in radians, %g to %g\n"
        "## Field 9: Comment    optional, from a '#' to the end of the line, up to %d characters\n"
        "## Fields are separated by blanks or tabs; a value of * or ? means not known.",
        WGA_MATERIAL_NAME_MAX, number_fields[0].low, number_fields[0].high, number_fields[1].low,
        number_fields[1].high, number_fields[2].low, number_fields[2].high, number_fields[3].low,
        number_fields[3].high, number_fields[4].low, number_fields[4].high, number_fields[5].low,
        number_fields[5].high, number_fields[6].low, number_fields[6].high, WGA_MATERIAL_COMMENT_MAX);
    // A negative result, or one that filled the buffer, means the text is incomplete; it is
    // emptied and format_built stays false.
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof format_text) {
        format_text[0] = '\0';
        gl_PrintHook("wga_materials_format_text() failed - %s\n", err_name(ERR_INTERNAL_HV));
        return ERR_INTERNAL_HV;
    }
    format_built = true;
    return 0;
}

const char* wga_materials_format() { return format_text; }

err_code_t wga_read_materials(const char* path, wga_material_t** table)
{
    if (path == nullptr || path[0] == '\0' || table == nullptr) {
        gl_PrintHook("wga_read_materials() failed - %s\n", err_name(ERR_INVALID_PARAM));
        return ERR_INVALID_PARAM;
    }
    // Built before reading because run prints it when no material is accepted.
    err_code_t err = wga_materials_format_text();
    if (err != 0)
        return err;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(pf_fopen(path, "rb"), std::fclose);
    if (file == nullptr) {
        gl_PrintHook("Cannot open WGA materials file \"%s\"\n", path);
        return ERR_CANT_OPEN_FILE;
    }
    gl_PrintHook("Reading WGA materials file \"%s\"\n", path);
    Reader reader(file.get());
    err = reader.run();
    // Only a read error is printed here; the reader itself has reported the corrupt-file cases.
    if (err == ERR_CANT_READ_FILE)
        gl_PrintHook("wga_read_materials() failed - %s\n", err_name(err));
    if (err != 0)
        return err;
    // The old table is freed only on success, so a failed read leaves the caller's table as it
    // was.
    if (*table != nullptr)
        gl_FreeHook(*table);
    *table = reader.take_table();
    return 0;
}
