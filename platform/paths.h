// The host's path rules, kept in one place so that code above platform/
// builds and resolves paths without knowing the host.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The separator between a directory and a name.
char pf_path_separator();
// True for a character that ends a directory in the host's paths: '/'
// everywhere, and '\\' too on Windows.
bool pf_is_path_separator(char c);
// True for a name that is resolved only as it is written (an absolute path,
// or one that names the current directory explicitly), never looked up in
// other directories.
bool pf_path_is_fixed(const char* name);
// The length of the root that begins an absolute path, its separator after
// it included when there: "/" on POSIX; "X:\\" or "\\\\server\\share" on
// Windows. 0 for a path that does not begin with one.
std::size_t pf_path_root_length(std::string_view path);
// The length of the drive ("C:") that begins a path on a host with drive
// letters; 0 elsewhere and for a path without one.
std::size_t pf_path_drive_length(std::string_view path);
// True on a host whose file names compare without case, where "A.DAT" and
// "a.dat" name one file.
bool pf_names_ignore_case();
// dir, a separator and name; no second separator when dir ends in one.
std::string pf_path_join(const std::string& dir, const std::string& name);
// The installation directory of an executable at exe_path: the parent of
// its directory, or the directory itself when that is the host's root.
// parent_taken tells which of the two it is. Empty when exe_path has no
// directory.
std::string pf_install_dir_of(const std::string& exe_path, bool& parent_taken);
