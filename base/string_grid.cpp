#include "base/string_grid.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "base/file_stream.h"
#include "base/hooks.h"
#include "platform/files.h"
#include "platform/text_encoding.h"

namespace {

constexpr std::size_t max_line_chars = SG_LINE_SIZE - 2;

void free_row(sg_row_t& row)
{
    for (std::int32_t i = 0; i < row.n_cells; ++i) {
        if (row.cells[i] != nullptr)
            gl_FreeHook(row.cells[i]);
    }
    if (row.cells != nullptr)
        gl_FreeHook(row.cells);
    row = {};
}

char* copy_text(std::string_view text)
{
    char* s = static_cast<char*>(gl_MallocHook(text.size() + 1));
    if (s == nullptr)
        return nullptr;
    std::memcpy(s, text.data(), text.size());
    s[text.size()] = '\0';
    return s;
}

// A leading quote is dropped together with the last quote after it and
// whatever follows that one. Quotes never protect a separator.
std::string_view cell_text(std::string_view cell)
{
    if (!cell.empty() && cell.front() == '"') {
        cell.remove_prefix(1);
        std::size_t last = cell.rfind('"');
        if (last != std::string_view::npos)
            cell = cell.substr(0, last);
    }
    return cell;
}

void set_message(char* message, const std::string& text)
{
    if (message == nullptr)
        return;
    std::size_t n = std::min<std::size_t>(text.size(), SG_MSG_SIZE - 1);
    std::memcpy(message, text.data(), n);
    message[n] = '\0';
}

// A wide name printed as it is would show the byte-order mark and stop at
// the first zero byte of its UTF-16 text; show the path it stands for. One
// that stands for none is shown with the bytes it came with.
std::string shown_name(const pf_name_t& name)
{
    std::string shown = pf_host_file_name(name);
    if (shown.empty() && name.bytes != nullptr) {
        pf_name_t as_given = name;
        as_given.narrow = true;
        shown = pf_host_file_name(as_given);
    }
    return shown;
}

// Makes room for one more row; new entries are zeroed so that sg_free can
// release a grid that stopped half-way.
bool add_row(sg_grid_t& grid, std::size_t& capacity)
{
    if (grid.n_rows == std::numeric_limits<std::int32_t>::max())
        return false;
    if (static_cast<std::size_t>(grid.n_rows) == capacity) {
        std::uint64_t wanted = capacity == 0 ? 16 : static_cast<std::uint64_t>(capacity) * 2;
        if (wanted > std::numeric_limits<std::size_t>::max() / sizeof(sg_row_t))
            return false;
        auto* rows = static_cast<sg_row_t*>(gl_ReallocHook(grid.rows, wanted * sizeof(sg_row_t)));
        if (rows == nullptr)
            return false;
        std::fill(rows + capacity, rows + wanted, sg_row_t{});
        grid.rows = rows;
        capacity = wanted;
    }
    ++grid.n_rows;
    return true;
}

} // namespace

err_code_t sg_split_line(const char* line, const char* separators, sg_row_t* row)
{
    if (row == nullptr)
        return ERR_BAD_PARAM;
    *row = {};
    std::string_view text(line != nullptr ? line : "");
    std::string_view seps(separators != nullptr ? separators : "");
    if (text.empty())
        return 0;

    std::uint64_t n = 1;
    for (std::size_t at = text.find_first_of(seps); at != std::string_view::npos;
         at = text.find_first_of(seps, at + 1))
        ++n;
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ||
        n > std::numeric_limits<std::size_t>::max() / sizeof(char*))
        return ERR_NO_MEM;
    auto* cells = static_cast<char**>(gl_ReallocHook(nullptr, n * sizeof(char*)));
    if (cells == nullptr)
        return ERR_NO_MEM;
    std::fill(cells, cells + n, nullptr);
    row->cells = cells;
    row->n_cells = static_cast<std::int32_t>(n);

    std::size_t start = 0;
    for (std::int32_t i = 0; i < row->n_cells; ++i) {
        std::size_t end = std::min(text.find_first_of(seps, start), text.size());
        std::string_view cell = text.substr(start, end - start);
        start = end + 1;
        if (cell.empty()) {
            row->has_empty_cell = true;
            continue;
        }
        std::string_view kept = cell_text(cell);
        cells[i] = copy_text(kept);
        if (cells[i] == nullptr) {
            free_row(*row);
            return ERR_NO_MEM;
        }
        row->max_len = std::max<std::uint64_t>(row->max_len, kept.size());
    }
    return 0;
}

err_code_t sg_read_file(const pf_name_t& file_name, const char* separators, sg_grid_t* grid, char* message)
{
    if (message != nullptr)
        message[0] = '\0';
    if (grid == nullptr)
        return ERR_BAD_PARAM;
    *grid = {};

    u_file_stream file(pf_fopen(file_name, "r"));
    if (file.get() == nullptr) {
        set_message(message, "Cannot open string grid file \"" + shown_name(file_name) + "\"\n");
        return ERR_CANT_OPEN_FILE;
    }

    std::string reason;
    bool failed = false;
    bool in_line = false;   // the failure arose while handling line line_no
    bool show_line = false; // ... and its text can be shown
    int line_no = 0;
    bool any_cell = false;
    std::size_t capacity = 0;
    // One byte more than the line buffer: a carriage return before the line
    // feed is part of the line end (the host may not translate it), not of
    // the line's 510 characters.
    char buf[SG_LINE_SIZE + 1];
    for (;;) {
        if (std::fgets(buf, sizeof buf, file.get()) == nullptr) {
            if (std::ferror(file.get())) {
                failed = in_line = true;
                ++line_no;
            }
            break;
        }
        ++line_no;
        std::size_t n = std::strlen(buf);
        std::size_t len = n > 0 ? n - 1 : 0;
        if (len > 0 && buf[len - 1] == '\r')
            --len;
        // A zero byte inside the line hides its line end, like a cut-off line.
        if (n == 0 || buf[n - 1] != '\n' || len > max_line_chars) {
            reason = "Missing line end character or line longer than " + std::to_string(SG_LINE_SIZE) +
                     " characters\n";
            failed = in_line = true;
            break;
        }
        buf[len] = '\0';
        if (char* cr = std::strchr(buf, '\r'))
            *cr = '\0';
        if (!add_row(*grid, capacity) || sg_split_line(buf, separators, &grid->rows[grid->n_rows - 1]) != 0) {
            failed = in_line = show_line = true;
            break;
        }
        const sg_row_t& row = grid->rows[grid->n_rows - 1];
        grid->max_cells = std::max(grid->max_cells, row.n_cells);
        if (row.n_cells == 0 || row.has_empty_cell)
            grid->irregular = true;
        if (row.n_cells > 0)
            any_cell = true;
    }

    if (!failed) {
        if (line_no == 0) {
            reason = "File is empty.\n";
            failed = true;
        } else if (!any_cell) {
            reason = "File contains only empty rows.\n";
            failed = true;
        }
    }
    if (failed) {
        std::string text = "Error reading string grid file \"" + shown_name(file_name) + "\"\n" + reason;
        if (show_line)
            text += "Error in line " + std::to_string(line_no) + ":\n  " + buf + "\n";
        else if (in_line)
            text += "Error in line " + std::to_string(line_no) + "\n";
        set_message(message, text);
        file.reset();
        sg_free(grid);
        return ERR_CANT_READ_FILE;
    }

    for (std::int32_t i = 1; i < grid->n_rows && !grid->irregular; ++i) {
        if (grid->rows[i].n_cells != grid->rows[0].n_cells)
            grid->irregular = true;
    }
    return 0;
}

void sg_free(sg_grid_t* grid)
{
    if (grid == nullptr)
        return;
    for (std::int32_t i = 0; i < grid->n_rows; ++i)
        free_row(grid->rows[i]);
    if (grid->rows != nullptr)
        gl_FreeHook(grid->rows);
    *grid = {};
}
