// Feeds arbitrary bytes to the string-grid reader through a temporary file
// and checks that what it hands back holds together.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/string_grid.h"
#include "fuzz/fuzz_input.h"
#include "platform/files.h"

namespace {

// Recomputes each row's empty-cell flag and longest cell, and the grid's widest row and irregular
// flag, from the cells themselves, then requires every stored summary to match.
void check_grid(const sg_grid_t& grid)
{
    // A successful read must hand back at least one row.
    fuzz_check(grid.n_rows > 0 && grid.rows != nullptr);
    bool irregular = false;
    std::int32_t max_cells = 0;
    for (std::int32_t r = 0; r < grid.n_rows; ++r) {
        const sg_row_t& row = grid.rows[r];
        bool empty_cell = false;
        std::uint64_t max_len = 0;
        for (std::int32_t c = 0; c < row.n_cells; ++c) {
            // A null cell counts as an empty cell and is left out of the row's longest length.
            if (row.cells[c] == nullptr) {
                empty_cell = true;
                continue;
            }
            std::size_t len = std::strlen(row.cells[c]);
            // No cell's text may run past SG_LINE_SIZE - 2 characters.
            fuzz_check(len <= SG_LINE_SIZE - 2);
            max_len = len > max_len ? len : max_len;
        }
        fuzz_check(empty_cell == row.has_empty_cell && max_len == row.max_len);
        max_cells = row.n_cells > max_cells ? row.n_cells : max_cells;
        // Rows of 3, 3 and 2 cells make the grid irregular at the third row; a row with no cells
        // or with a null cell does so too.
        irregular = irregular || row.n_cells == 0 || empty_cell || row.n_cells != grid.rows[0].n_cells;
    }
    fuzz_check(max_cells == grid.max_cells && irregular == grid.irregular);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The first byte picks the separator set, the rest is the file.
    static const char* const separator_sets[] = {",", ",;\t", "", "\""};
    // With no bytes at all there is no selector, so the default "," is used on an empty file.
    const char* separators = ",";
    if (size > 0) {
        // The selector byte is taken off the input, so the file holds only what follows it; the
        // sets include an empty one and one made of a quote.
        separators = separator_sets[data[0] % 4];
        ++data;
        --size;
    }

    std::string path;
    std::FILE* f = pf_create_temp_file(pf_temp_dir(), "fuzz_sg_", path);
    if (f == nullptr)
        return 0;
    bool written = std::fwrite(data, 1, size, f) == size;
    // fclose comes first in the test, so the file is closed even when the write fell short.
    written = std::fclose(f) == 0 && written;
    if (written) {
        sg_grid_t grid;
        char message[SG_MSG_SIZE];
        err_code_t err = sg_read_file(path.c_str(), separators, &grid, message);
        // The message must be terminated within its buffer whichever way the read ends.
        fuzz_check(std::memchr(message, '\0', sizeof message) != nullptr);
        if (err == 0) {
            fuzz_check(message[0] == '\0');
            check_grid(grid);
        } else {
            // On failure the grid must come back empty, and sg_free is still called on it below.
            fuzz_check(err == ERR_CANT_READ_FILE && message[0] != '\0');
            fuzz_check(grid.n_rows == 0 && grid.rows == nullptr);
        }
        sg_free(&grid);
    }
    // The temporary file is removed whether or not it was written.
    pf_remove_file(path.c_str());
    return 0;
}
