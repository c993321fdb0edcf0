#include "platform/internal/dir_order.h"

#include <algorithm>

void pf_order_dir_names(std::vector<std::string>& names)
{
    // The host's own search does not promise to give the two first.
    auto rank = [](const std::string& name) { return name == "." ? 0 : name == ".." ? 1 : 2; };
    std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        int ra = rank(a), rb = rank(b);
        return ra != rb ? ra < rb : a < b;
    });
}
