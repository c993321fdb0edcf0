/*
 * Lists directories, reads the current directory and builds relative paths between absolute POSIX
 * paths. The relative path is worked out on the text alone, folding "." and ".." without touching
 * the file system.
 */
#include "platform/directories.h"
#include "platform/internal/dir_order.h"

#include <algorithm>
#include <climits>
#include <dirent.h>
#include <memory>
#include <unistd.h>

#include "platform/text_encoding.h"

bool pf_list_dir(const std::string& path, std::vector<std::string>& names)
{
    names.clear();
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(pf_host_file_name(path.c_str()).c_str()), ::closedir);
    if (dir == nullptr)
        return false;
    // readdir also yields "." and ".."; they stay in the list.
    while (const dirent* entry = ::readdir(dir.get()))
        names.push_back(entry->d_name);
    pf_order_dir_names(names);
    return true;
}

std::string pf_current_dir()
{
    std::string buffer(PATH_MAX, '\0');
    if (::getcwd(buffer.data(), buffer.size()) == nullptr)
        return {};
    // getcwd writes a terminated string, so the length is cut at its first zero.
    buffer.resize(buffer.find('\0'));
    return buffer;
}

namespace {

std::vector<std::string> components(const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos)
            j = path.size();
        std::string part = path.substr(i, j - i);
        // ".." drops the previous part, and at the root it is ignored.
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        i = j + 1;
    }
    return parts;
}

} // namespace

// Every absolute path shares the root, so there is always an answer.
bool pf_relative_path(const std::string& from_dir, const std::string& to_file, std::string& relative)
{
    if (from_dir.empty() || to_file.empty() || from_dir[0] != '/' || to_file[0] != '/')
        return false;
    auto from = components(from_dir);
    auto to = components(to_file);
    std::size_t common = 0;
    // common + 1 < to.size() keeps to's last name out of the shared part. Example: from "/a/b" to
    // "/a/c/f" leaves common at 1 and gives "../c/f".
    while (common < from.size() && common + 1 < to.size() && from[common] == to[common])
        ++common;
    relative.clear();
    for (std::size_t i = common; i < from.size(); ++i)
        relative += "../";
    for (std::size_t i = common; i < to.size(); ++i) {
        relative += to[i];
        if (i + 1 < to.size())
            relative += '/';
    }
    // Empty, and so false, only when both paths reduce to the root.
    return !relative.empty();
}
