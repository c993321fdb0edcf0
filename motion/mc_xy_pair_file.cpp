/*
 * Reads and writes tables of x, y float pairs as text, one pair per line. Reading goes line by
 * line with no length limit, skips comments and blank lines, takes the first two numbers of each
 * other line into a buffer that grows by pair_buffer_step pairs, and copies them into the caller's
 * table only after the whole file has been read. Any failure empties the caller's table and prints
 * the file name and, when known, the offending line. Writing hands a callback to fw_write_file,
 * which prints one pair per line.
 */
#include "motion/mc_xy_pair_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_stream.h"
#include "base/file_writer.h"
#include "base/hooks.h"
#include "platform/files.h"

namespace {

// Spaces, commas and tabs all separate numbers. The carriage return is included so lines ending in
// CR LF, which the "rb" open leaves intact, still parse.
constexpr const char* pair_separators = " ,\t\r";
constexpr std::int32_t pair_buffer_step = 100;

// Reads one whole line without its end, however long: a line cut at a
// buffer's length would leave its tail to be read as a line of its own.
bool read_whole_line(std::FILE* f, std::string& line)
{
    line.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == '\n')
            return true;
        line.push_back(static_cast<char>(c));
    }
    // A last line without a newline is still returned; false comes only at end of file with
    // nothing read.
    return !line.empty();
}

bool is_skipped(const std::string& line)
{
    // Only a '#' in the first column makes a comment; one after leading spaces fails to parse.
    if (!line.empty() && line[0] == '#')
        return true;
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

// The next piece of the line at pos that begins with a number, read as a
// float; false when the piece is missing or does not begin with a number.
bool next_number(const std::string& line, std::size_t& pos, float& value)
{
    pos = line.find_first_not_of(pair_separators, pos);
    if (pos == std::string::npos)
        return false;
    std::size_t end = line.find_first_of(pair_separators, pos);
    std::string piece = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? line.size() : end;
    char* stop = nullptr;
    // strtod accepts a piece that merely begins with a number, so "12abc" reads as 12. Numbers
    // after the second one on a line are never read.
    double v = std::strtod(piece.c_str(), &stop);
    if (stop == piece.c_str())
        return false;
    value = static_cast<float>(v);
    return true;
}

// The growing buffer of pairs, released on every way out.
class pair_buffer {
  public:
    // Frees the buffer on every return path of mc_read_xy_pair_file, including the successful one,
    // since the pairs are copied out first.
    ~pair_buffer() { gl_FreeHook(data_); }
    bool push(float x, float y)
    {
        if (count_ == size_) {
            std::int64_t grown = static_cast<std::int64_t>(size_) + pair_buffer_step;
            // Keeps the buffer's byte size within the int32 range; past it push refuses rather
            // than overflow.
            if (grown > INT32_MAX / static_cast<std::int64_t>(sizeof(arr_fpair_elem_t)))
                return false;
            void* p = gl_ReallocHook(data_, static_cast<std::size_t>(grown) * sizeof(arr_fpair_elem_t));
            if (p == nullptr)
                return false;
            data_ = static_cast<arr_fpair_elem_t*>(p);
            size_ = static_cast<std::int32_t>(grown);
        }
        data_[count_++] = arr_fpair_elem_t{x, y};
        return true;
    }
    std::int32_t count() const { return count_; }
    const arr_fpair_elem_t* data() const { return data_; }

  private:
    arr_fpair_elem_t* data_ = nullptr;
    std::int32_t size_ = 0;
    std::int32_t count_ = 0;
};

err_code_t read_failed(const char* path, arr_fpair_t* table, int line_number, const std::string* line)
{
    // Empties the caller's table, so a failed read never leaves pairs from an earlier content
    // behind.
    arr_fpair_free(table);
    gl_PrintHook("Error in data file %s\n", path);
    if (line != nullptr)
        gl_PrintHook("Line %d:\n%s\n", line_number, line->c_str());
    return ERR_CANT_READ_FILE;
}

} // namespace

err_code_t mc_read_xy_pair_file(const char* path, arr_fpair_t* table)
{
    if (path == nullptr || table == nullptr)
        return ERR_INVALID_PARAM;
    u_file_stream file(pf_fopen(path, "rb"));
    if (file.get() == nullptr)
        return ERR_CANT_OPEN_FILE;
    pair_buffer pairs;
    std::string line;
    // Counts skipped lines too, so the number printed on an error matches the line in the file.
    int line_number = 0;
    while (read_whole_line(file.get(), line)) {
        ++line_number;
        if (is_skipped(line))
            continue;
        std::size_t pos = 0;
        float x = 0, y = 0;
        if (!next_number(line, pos, x) || !next_number(line, pos, y))
            return read_failed(path, table, line_number, &line);
        if (!pairs.push(x, y)) {
            gl_PrintHook("Out of memory\n");
            return read_failed(path, table, line_number, &line);
        }
    }
    // A file of only comments and blank lines is an error, so a table that is read always holds at
    // least one pair.
    if (pairs.count() == 0) {
        gl_PrintHook("No coordinate pair data found.\n");
        return read_failed(path, table, line_number, nullptr);
    }
    if (arr_fpair_resize(table, pairs.count(), false) != 0)
        return read_failed(path, table, line_number, nullptr);
    std::memcpy(table->data, pairs.data(),
                static_cast<std::size_t>(pairs.count()) * sizeof(arr_fpair_elem_t));
    return 0;
}

err_code_t mc_write_xy_pair_file(const char* path, const arr_fpair_t* table)
{
    if (table == nullptr || path == nullptr)
        return ERR_INVALID_PARAM;
    // A table with no pairs is written as a file with no lines, while a count without data is
    // refused.
    if (table->count > 0 && table->data == nullptr)
        return ERR_INVALID_PARAM;
    fw_result_t written = fw_write_file(path, "~xy", [table](std::FILE* stream) -> err_code_t {
        for (std::int32_t i = 0; i < table->count; ++i)
            if (std::fprintf(stream, "%13.6g %13.6g\n", static_cast<double>(table->data[i].a),
                             static_cast<double>(table->data[i].b)) < 0)
                return ERR_CANT_WRITE_FILE;
        return 0;
    });
    return fw_result_code(written, ERR_CANT_OPEN_FILE);
}
