// Directory listings and the current directory.
#pragma once

#include <string>
#include <vector>

// The names in a directory: "." and ".." first, then the others sorted by
// name, so that every run sees the same order. False when the path is not a
// directory that can be read.
bool pf_list_dir(const std::string& path, std::vector<std::string>& names);
// The process's current directory; empty when the host cannot tell.
std::string pf_current_dir();
// The relative path from a directory to a file, both absolute, in the host's
// form; false when the two have no common root.
bool pf_relative_path(const std::string& from_dir, const std::string& to_file, std::string& relative);
