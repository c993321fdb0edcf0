// Drives, path roots, relative paths, volume checks and directory creation,
// each following the host's path rules.
#pragma once

#include <cstddef>

// The roots of the host's drives, each terminated, the list ending with an
// empty string; on POSIX the one root "/". Its length without the final
// terminator, or 0 when it does not fit in size bytes.
int ntGetLogicalDrives(int size, char* buffer);
// The root of a path, leading white space skipped: on Windows X:\ for a
// drive path and \\server\share\ for a UNC path; on POSIX "/" for an
// absolute path. 1, or 0 (root empty) for any other path or when the root
// does not fit in size - 1 characters.
int ntGetPathRoot(const char* path, char* root, std::size_t size);
// The shortest way to write a file's path from the current directory: its
// bare name in the current directory, otherwise the relative path when that
// is shorter, otherwise the path as given. 1; 0 (out empty) for a path
// without a file name or a result that does not fit in size bytes.
int ntMakeRelativePath(const char* path, char* out, std::size_t size);
// Whether the volume of a path answers: 0, or an errno-style code: 2 (no
// root, not found, or another failure), 23 (too many open files), 13
// (access denied), 19 (invalid drive), 1112 (no medium in the drive).
int ntCheckVolume(const char* path);
// Creates one directory: 0, 17 when the name exists, -1 on another failure.
int ntCreateDirectory(const char* path);
