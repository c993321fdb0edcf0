// A delimited text file (comma-separated values and the like) read into a
// grid of strings: one row per line, one heap string per cell.
#pragma once

#include <cstdint>

#include "base/errors.h"
#include "platform/text_encoding.h"

// Lines are read into a buffer of this size, so a line holds at most
// SG_LINE_SIZE - 2 characters before its line end.
constexpr int SG_LINE_SIZE = 512;
// Size of the message buffer that sg_read_file fills.
constexpr int SG_MSG_SIZE = 512;

struct sg_row_t {
    std::int32_t n_cells;
    char** cells; // n_cells entries; null for an empty cell
    bool has_empty_cell;
    std::uint64_t max_len; // length of the longest cell text
};

struct sg_grid_t {
    std::int32_t n_rows; // empty lines included
    std::int32_t max_cells;
    sg_row_t* rows;
    // Some row is empty or has an empty cell, or the rows differ in cell count.
    bool irregular;
};

// Reads the whole file; any character of separators ends a cell. message
// (SG_MSG_SIZE bytes) receives the explanation of a failure, the empty string
// otherwise. ERR_CANT_OPEN_FILE or ERR_CANT_READ_FILE leave the grid empty.
err_code_t sg_read_file(const pf_name_t& file_name, const char* separators, sg_grid_t* grid, char* message);
// Splits one line (without its line end) into a row that owns nothing yet.
// ERR_NO_MEM leaves the row empty.
err_code_t sg_split_line(const char* line, const char* separators, sg_row_t* row);
// Releases every cell, cell array and the row array and zeroes the grid.
void sg_free(sg_grid_t* grid);
