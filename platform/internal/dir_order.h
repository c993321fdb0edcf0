// The order in which pf_list_dir gives a directory's names, on every host.
#pragma once

#include <string>
#include <vector>

// "." and ".." first (when there), then the others sorted by name.
void pf_order_dir_names(std::vector<std::string>& names);
