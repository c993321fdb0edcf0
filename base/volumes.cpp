/*
 * Wraps the platform layer's drive, path and directory calls as C-style functions that fill caller
 * buffers and return numeric status codes. ntCheckVolume first takes the root of the path through
 * ntGetPathRoot into a max_root-byte buffer. It then maps the platform's volume state to
 * errno-style numbers. ntMakeRelativePath splits a path into directory and name, then compares the
 * directory with the current directory.
 */
#include "base/volumes.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "base/buffer_text.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/volumes.h"

namespace {

constexpr std::size_t max_root = 260;

} // namespace

int ntGetLogicalDrives(int size, char* buffer)
{
    std::string list;
    for (const auto& root : pf_logical_drives())
        list.append(root).push_back('\0');
    if (buffer == nullptr || size < 0 || list.size() + 1 > static_cast<std::size_t>(size))
        return 0;
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<int>(list.size());
}

int ntGetPathRoot(const char* path, char* root, std::size_t size)
{
    if (root != nullptr && size > 0)
        root[0] = '\0';
    if (path == nullptr)
        return 0;
    std::string_view p(path);
    // Leading white space is skipped before the root is measured.
    while (!p.empty() && std::isspace(static_cast<unsigned char>(p.front())))
        p.remove_prefix(1);
    // A UNC root keeps its final separator even when the path has none.
    std::string found(p.substr(0, pf_path_root_length(p)));
    if (!found.empty() && !pf_is_path_separator(found.back()))
        found += pf_path_separator();
    // size == 0 is tested before size - 1 so that the subtraction cannot wrap around.
    if (found.empty() || size == 0 || found.size() > size - 1)
        return 0;
    // The result of nt_copy_to_buffer decides between 1 and 0.
    return nt_copy_to_buffer(found, root, size) ? 1 : 0;
}

int ntMakeRelativePath(const char* path, char* out, std::size_t size)
{
    if (out != nullptr && size > 0)
        out[0] = '\0';
    if (path == nullptr)
        return 0;
    std::string p(path);
    // Drive and directory run to the last separator (or a drive's colon).
    std::size_t cut = pf_path_drive_length(p);
    for (std::size_t i = cut; i < p.size(); ++i) {
        if (pf_is_path_separator(p[i]))
            cut = i + 1;
    }
    std::string dir = p.substr(0, cut);
    std::string name = p.substr(cut);
    // A path ending in a separator has no name and fails with out left empty.
    if (name.empty())
        return 0;
    std::string cwd = pf_current_dir();
    if (!cwd.empty() && !pf_is_path_separator(cwd.back()))
        cwd += pf_path_separator();
    // The path as given is what is kept when neither shorter form applies.
    std::string result = p;
    if (dir.empty() || dir == cwd) {
        result = name;
    } else {
        std::string relative;
        if (pf_relative_path(cwd, p, relative)) {
            // A leading separator from pf_relative_path is dropped, so the result reads from the
            // current directory.
            if (!relative.empty() && pf_is_path_separator(relative.front()))
                relative.erase(0, 1);
            // The relative form is used only when it is strictly shorter than the given path.
            if (relative.size() < p.size())
                result = relative;
        }
    }
    return nt_copy_to_buffer(result, out, size) ? 1 : 0;
}

int ntCheckVolume(const char* path)
{
    char root[max_root];
    if (ntGetPathRoot(path, root, sizeof root) == 0)
        return 2;
    // Each platform state maps to a fixed number; an unlisted state falls back to 2, the same as
    // having no root.
    switch (pf_check_volume(root)) {
    case PF_VOLUME_READY:
        return 0;
    case PF_VOLUME_TOO_MANY_OPEN_FILES:
        return 23;
    case PF_VOLUME_ACCESS_DENIED:
        return 13;
    case PF_VOLUME_INVALID_DRIVE:
        return 19;
    case PF_VOLUME_NOT_READY:
        return 1112;
    default:
        return 2;
    }
}

int ntCreateDirectory(const char* path)
{
    if (path == nullptr)
        return -1;
    if (pf_make_dir(path) == 0)
        return 0;
    // A failed create returns 17 when pf_file_type does not report -1 for the path, and -1
    // otherwise.
    return pf_file_type(path) != -1 ? 17 : -1;
}
