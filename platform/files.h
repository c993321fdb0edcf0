// Files as the host keeps them. Every name may be in the system's wide form
// (a UTF-16 path behind a byte-order mark, see pf_name_t in text_encoding.h);
// a name that is not well-formed names no file.
#pragma once

#include <cstddef>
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
// Closes a descriptor of the C runtime's file table. False when none was open.
bool pf_close_descriptor(int fd);
// Creates one directory level. 0 or the host's error number.
int pf_make_dir(const pf_name_t& name);
// The file-type bits of a path's mode, as pf_file_type gives them.
constexpr int PF_FILE_TYPE_MASK = 0xF000;
constexpr int PF_FILE_REGULAR = 0x8000;
constexpr int PF_FILE_DIRECTORY = 0x4000;
constexpr int PF_FILE_CHAR_DEVICE = 0x2000;
constexpr int PF_FILE_PIPE = 0x1000;

// The file-type bits of the path's mode (one of PF_FILE_*, 0 for any other
// kind of object); -1 when the path does not exist.
int pf_file_type(const pf_name_t& name);

// What a write to a name lands on.
struct pf_write_target_t {
    // The file written: the name with its symbolic links followed, also when
    // the last of them points to a missing file; in the host's form.
    std::string path;
    int type = -1;        // pf_file_type of path, -1 when it does not exist
    long long links = 0;  // its hard links, 0 when it does not exist
    long long owner = -1; // its owner and group, -1 where the host keeps none
    long long group = -1;
    bool dir_writable = false; // the folder of path lets this process create files
};
void pf_write_target(const pf_name_t& name, pf_write_target_t* target);
// Gives the file at path the owner and group of the file target, where they
// differ and the host keeps them. 0 or the host's error number.
int pf_inherit_file_owner(const pf_name_t& path, const pf_name_t& target);
// True when both names exist and are one file (the same name, or a link).
bool pf_same_file(const pf_name_t& a, const pf_name_t& b);
// The host's error number for the last pf_fopen that failed on this thread.
int pf_open_error();
// The directory part of a path (up to its last separator), "." when none.
std::string pf_dir_name(const std::string& path);
// Bytes from the stream's position to the end of the regular file behind it;
// -1 when the stream is not a regular file or its position is unknown.
std::int64_t pf_stream_remaining(std::FILE* stream);
// The stream's position in the regular file behind it, from which
// pf_stream_read_at may read; -1 when the stream is not a regular file or
// its position is unknown.
std::int64_t pf_stream_file_position(std::FILE* stream);
// Reads up to `bytes` bytes of the regular file behind the stream, from
// `offset` bytes after the file's start, into buffer, without moving the
// stream or using its buffer, so that several threads may read one stream's
// file at once. The count read, short only at the file's end; -1 on failure.
std::int64_t pf_stream_read_at(std::FILE* stream, void* buffer, std::size_t bytes, std::int64_t offset);
// True when pf_stream_write_at may be used on the stream: a regular file
// whose writes the host does not move to its end (a stream open for
// appending). A stream not open for writing may answer true; its writes
// then fail, as its sequential writes would.
bool pf_stream_can_write_at(std::FILE* stream);
// Writes `bytes` bytes from buffer to the file behind the stream, from
// `offset` bytes after the file's start, without moving the stream or using
// its buffer (which must be empty), so that several threads may write one
// stream's file at once. False unless every byte was written.
bool pf_stream_write_at(std::FILE* stream, const void* buffer, std::size_t bytes, std::int64_t offset);
// Sets the stream's position to `offset` bytes after the file's start. False on failure.
bool pf_stream_seek(std::FILE* stream, std::int64_t offset);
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
