// The coordinate-pair file: the text form of a float-pair table, one pair
// of numbers per line. The application reads axis compensation tables from
// it; the reader keeps the file's order and does not sort.
#pragma once

#include "base/errors.h"
#include "data/matrix.h"

// Reads the pairs of a file into the table, replacing what it held. Two
// numbers per line, separated by any mix of blanks, commas, tabs and
// carriage returns; '#' in the first column begins a comment. After a failed
// read the table is empty.
err_code_t mc_read_xy_pair_file(const char* path, arr_fpair_t* table);
// Writes the table, one "%13.6g %13.6g\n" line per pair.
err_code_t mc_write_xy_pair_file(const char* path, const arr_fpair_t* table);
