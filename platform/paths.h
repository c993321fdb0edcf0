// The host's path rules, kept in one place so that code above platform/
// builds and resolves paths without knowing the host.
#pragma once

#include <string>

// The separator between a directory and a name.
char pf_path_separator();
// True for a character that ends a directory in the host's paths: '/'
// everywhere, and '\\' too on Windows.
bool pf_is_path_separator(char c);
// True for a name that is resolved only as it is written (an absolute path,
// or one that names the current directory explicitly), never looked up in
// other directories.
bool pf_path_is_fixed(const char* name);
// dir, a separator and name; no second separator when dir ends in one.
std::string pf_path_join(const std::string& dir, const std::string& name);
// The installation directory of an executable at exe_path: the parent of
// its directory, or the directory itself when that is the host's root.
// parent_taken tells which of the two it is. Empty when exe_path has no
// directory.
std::string pf_install_dir_of(const std::string& exe_path, bool& parent_taken);
