// Files as the host keeps them. Every name may be in the system's wide form
// (a UTF-16 path behind a byte-order mark, see pf_name_t in text_encoding.h);
// a name that is not well-formed names no file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/text_encoding.h"

std::FILE* pf_fopen(const pf_name_t& name, const char* mode);
// Creates a new file that did not exist before, named prefix + a unique
// suffix inside dir, opened for binary writing; its path is stored in path.
// Null (and errno set) on failure.
std::FILE* pf_create_temp_file(const std::string& dir, const char* prefix, std::string& path);
// The host's directory for temporary files.
std::string pf_temp_dir();
// Moves from over to, replacing an existing to in one step. 0 or the host's error number.
int pf_replace_file(const pf_name_t& from, const pf_name_t& to);
// Copies from to to, replacing an existing to. 0 or the host's error number.
int pf_copy_file(const pf_name_t& from, const pf_name_t& to);
// 0 or the host's error number.
int pf_remove_file(const pf_name_t& name);
// Creates one directory level. 0 or the host's error number.
int pf_make_dir(const pf_name_t& name);
// The file-type bits of the path's mode (0x8000 regular, 0x4000 directory,
// 0x2000 character device, 0x1000 pipe); -1 when the path does not exist.
int pf_file_type(const pf_name_t& name);
// The directory part of a path (up to its last separator), "." when none.
std::string pf_dir_name(const std::string& path);
// Bytes from the stream's position to the end of the regular file behind it;
// -1 when the stream is not a regular file or its position is unknown.
std::int64_t pf_stream_remaining(std::FILE* stream);
// Gives path the permissions of target, or, when target does not exist, those
// of a file newly created in its place. 0 or the host's error number.
int pf_inherit_file_mode(const pf_name_t& path, const pf_name_t& target);
// The path that name finally refers to, its symbolic links resolved, in the
// host's form (to be passed on as pf_narrow_name); the host's form of name
// itself when that cannot be resolved.
std::string pf_final_path(const pf_name_t& name);
// Makes the standard input read from the file at path, or from the host's
// null device when path is no name (null). False when the file cannot be opened.
bool pf_redirect_stdin(const pf_name_t& path);
// The size in bytes and the last-modified time of a file; false when it
// cannot be examined.
bool pf_file_size_time(const pf_name_t& name, long long* size, std::time_t* modified);
