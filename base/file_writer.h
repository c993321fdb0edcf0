// The one way the library writes a user's file (data files, calibration
// files, ramp files, PIFOC information, copies).
//
// The caller supplies what to write as a fill callback on a stream; the
// writer decides where that stream goes, from what the target is:
// - a missing file, or a regular file with one link in a folder that takes
//   new files: a temporary file beside the target, which replaces it only
//   once every byte is written and closed (all or nothing), with the
//   target's mode, owner and group; where the host refuses that replacement
//   (a file that another program holds open), the finished file is written
//   into the target itself, as below;
// - a regular file with several hard links, in a folder that refuses new
//   files, or whose owner a new file could not be given: the whole output is
//   first made in a temporary file in the host's temporary directory, then
//   written into the target itself, as an ordinary write would;
// - anything else that exists (a pipe, a device): written directly.
// A symbolic link is followed to its target, which is created when missing;
// the link stays. Temporary files are removed again, also when the program
// is interrupted while they exist.
#pragma once

#include <cstdio>
#include <string>

#include "base/errors.h"
#include "platform/text_encoding.h"

// Where a write stopped, so that each writer reports it in its own words.
enum fw_stage_t {
    FW_DONE = 0, // everything written
    FW_TARGET,   // the target cannot be written: no name, not writable, not creatable
    FW_TEMP,     // no temporary file could be made for an in-place write
    FW_FILL,     // the fill callback failed; its code is in error
    FW_WRITE,    // writing, flushing or closing the output failed; after the
                 // copy into the target had begun, the target is partly written
    FW_REPLACE,  // the finished temporary file could not take the target's place
};

struct fw_result_t {
    fw_stage_t stage = FW_DONE;
    err_code_t error = 0;  // the fill callback's code at FW_FILL, else 0
    int host_error = 0;    // the host's error number where the host refused, else 0
    std::string temp_path; // the temporary file used (gone again), empty when none
};

// Writes what fill puts on the stream it is given; fill returns 0 or an error
// code. The stream is opened for binary writing and is empty. temp_prefix
// begins the name of any temporary file. The target keeps its old content
// at every stage but FW_DONE, except after an in-place copy that failed part-way
// (FW_WRITE), as an ordinary write would leave it.
using fw_fill_t = err_code_t (*)(std::FILE* stream, void* context);
fw_result_t fw_write_file(const pf_name_t& target, const char* temp_prefix, fw_fill_t fill, void* context);

// The same with any callable taking the stream and returning an error code.
template <class Fill> fw_result_t fw_write_file(const pf_name_t& target, const char* temp_prefix, Fill&& fill)
{
    struct holder_t {
        Fill& fill;
    } holder{fill};
    return fw_write_file(
        target, temp_prefix,
        [](std::FILE* stream, void* context) -> err_code_t {
            return static_cast<holder_t*>(context)->fill(stream);
        },
        &holder);
}

// The usual code of a write's result: 0 when done, the fill's own code,
// ERR_CANT_WRITE_FILE when writing failed, and create_error when the target
// or a temporary could not be made or put in place.
err_code_t fw_result_code(const fw_result_t& result, err_code_t create_error);
