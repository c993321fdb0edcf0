// Building a system record's camera bad-pixel table (config/bpix_table.h),
// from a bad-pixel file in the configuration directory or from the short
// list of pixels that the calibration file carries.
//
// The file is text, one section per camera mode: a header line whose first
// token begins with '[' and gives grab mode, grab under, size x, size y and
// grab rate, then one line per bad pixel with its x and y. Lines hold at
// most 100 characters, the line feed counted; empty lines and lines whose
// first token begins with '#' are skipped.
#pragma once

#include <cstdio>
#include <string>

#include "base/errors.h"
#include "config/bpix_table.h"

struct sysinfo_t;

constexpr int BPIX_MAX_LINE = 100;

// (Re)builds the record's table: from the file when bpixFlag is set (bpixFile,
// or "bpix_<serial number>.dat"), else from the inline list. Any failure, or
// nothing loaded, leaves the record without a table (nBadPixels 0). File
// errors are printed with the line number and the line.
err_code_t bpix_load_table(sysinfo_t* si);
// Reads a bad-pixel file into consecutive entries of a table of
// BPIX_MAX_ENTRIES; *count the entries read. On failure *text holds what to
// print. More than BPIX_MAX_ENTRIES sections are refused (ERR_CB_FILE_INVALID).
err_code_t bpix_read_file(const char* path, bpix_cam_t* table, int* count, std::string* text);
// Reads one section into the entry. *line is the number of the line last
// read, over the whole file; *eof is left set when the call met no header or
// pixel line. A section of more than BPIX_MAX_PIXELS pixels is refused.
// Errors are appended to *text.
err_code_t bpix_read_section(std::FILE* file, bpix_cam_t* entry, int* line, bool* eof, std::string* text);
// Entry 0 of the table from the calibration file's inline list, with the
// measurement geometry as its header; installs the table in the record.
err_code_t bpix_from_cal_file(sysinfo_t* si, bpix_cam_t* table);
// Sorts each entry's pixels by x, then y, and keeps one of each position.
err_code_t bpix_sort_unique(bpix_cam_t* table, int count);
// qsort-style order of two bpix_coord_t: x, then y; the value takes no part.
int bpix_compare(const void* a, const void* b);
