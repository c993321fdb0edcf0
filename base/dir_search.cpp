/*
 * Builds directory listings by matching the names from pf_list_dir against a wildcard pattern.
 * ntOpenDir turns a path into a "*.*" pattern through listing_pattern and copies each match into a
 * linked list made with the allocation hooks. ntReadDir, ntSeekDir and ntTellDir then move a
 * cursor through that list until ntCloseDir frees it. ntFindNextFile keeps one process-wide search
 * in the_search: a non-null pattern starts it and null calls advance it. Case is folded only when
 * the host is Windows.
 */
#include "base/dir_search.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/hooks.h"
#include "platform/directories.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

// The cast to unsigned char keeps a negative char out of tolower, whose argument must be
// representable as unsigned char or EOF.
bool same_char(char a, char b, bool fold)
{
    if (!fold)
        return a == b;
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// * matches any run, ? any one character.
bool matches(std::string_view pattern, std::string_view name, bool fold)
{
    // Greedy matching with one backtrack point: star holds the last '*' seen and resume the name
    // position it stood at. On a mismatch the star takes one more character. Example: "a*c"
    // against "abc": 'a' matches, '*' sets star=1 and resume=1, 'c' fails on 'b', so n becomes 2
    // and 'c' matches 'c', which ends with p=3, the pattern size.
    std::size_t p = 0, n = 0, star = std::string_view::npos, resume = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || same_char(pattern[p], name[n], fold))) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = n;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left at the end match an empty rest, so "abc*" matches "abc".
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The names of a directory that match the name part of a pattern.
std::vector<std::string> search(const std::string& pattern)
{
    // cut ends as the last separator, which splits the directory part from the name part.
    std::size_t cut = std::string::npos;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pf_is_path_separator(pattern[i]))
            cut = i;
    }
    // On Windows, a letter and colon at the start name a drive.
    bool drive = pf_host_is_windows() && pattern.size() >= 2 && pattern[1] == ':';
    std::string dir = cut == std::string::npos ? "." : pattern.substr(0, cut);
    std::string name = cut == std::string::npos ? pattern : pattern.substr(cut + 1);
    // A root keeps its separator ("/", "C:\"); without it "C:" would be the
    // current directory of drive C.
    if (cut == 0 || (drive && cut == 2))
        dir = pattern.substr(0, cut + 1);
    // "C:name" is a name in the current directory of drive C.
    if (cut == std::string::npos && drive) {
        // Example: "C:name" becomes directory "C:." and name "name".
        dir = pattern.substr(0, 2) + ".";
        name = pattern.substr(2);
    }
    // "*.*" has always meant every name, with or without a dot.
    if (name == "*.*")
        name = "*";
    std::vector<std::string> names;
    std::vector<std::string> found;
    // An unreadable directory yields the same empty result as a directory with no match.
    if (!pf_list_dir(dir, names))
        return found;
    bool fold = pf_host_is_windows();
    for (auto& n : names) {
        if (matches(name, n, fold))
            found.push_back(std::move(n));
    }
    return found;
}

// names is the snapshot taken when the pattern was given, next the index of the following name,
// and current the text handed out last. open tells whether a search has been started.
struct Search {
    std::vector<std::string> names;
    std::size_t next = 0;
    std::string current;
    bool open = false;
};
// One search for the whole process, shared by every caller of ntFindNextFile.
Search the_search;

char* copy_name(const std::string& name)
{
    // Copies the terminating NUL as well; null when the hook allocation fails. ntFreeDirList
    // releases these copies.
    auto* copy = static_cast<char*>(gl_MallocHook(name.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, name.c_str(), name.size() + 1);
    return copy;
}

// The pattern that lists a directory path: its trailing separator dropped
// (a drive keeps its meaning with "." after it), then "*.*" in it.
std::string listing_pattern(const char* path, std::string& dir)
{
    std::string p = path;
    bool dropped = false;
    if (p.size() >= 2 && pf_is_path_separator(p.back())) {
        p.pop_back();
        dropped = true;
    }
    if (pf_host_is_windows() && !p.empty() && p.back() == ':')
        p += dropped ? "\\." : ".";
    dir = p;
    // A final "." names the directory itself; ".." and any other name get
    // the pattern after a separator.
    std::size_t last = p.find_last_of(pf_host_is_windows() ? "\\/:" : "/");
    // Example "C:\" on Windows: it becomes "C:\." with tail ".", whose dot is dropped, giving
    // "C:\*.*".
    std::string_view tail = std::string_view(p).substr(last == std::string::npos ? 0 : last + 1);
    if (tail == ".") {
        p.pop_back();
        return p + "*.*";
    }
    if (!p.empty() && !pf_is_path_separator(p.back()))
        p += pf_path_separator();
    return p + "*.*";
}

} // namespace

void ntFreeDirList(nt_dir_node_t* first)
{
    while (first != nullptr) {
        // The successor is read before its node is freed.
        nt_dir_node_t* next = first->next;
        gl_FreeHook(first->name);
        gl_FreeHook(first);
        first = next;
    }
}

nt_dir_t* ntOpenDir(const char* path)
{
    if (path == nullptr || path[0] == '\0')
        return nullptr;
    std::string dir;
    std::string pattern = listing_pattern(path, dir);
    // Without this check a missing path would open as an empty listing instead of giving null.
    if (pf_file_type(dir.c_str()) != PF_FILE_DIRECTORY)
        return nullptr;
    auto* listing = static_cast<nt_dir_t*>(gl_MallocHook(sizeof(nt_dir_t)));
    if (listing == nullptr)
        return nullptr;
    *listing = nt_dir_t{0, nullptr, nullptr};
    // The listing starts zeroed, so ntCloseDir can free a half-built list. tail points at the link
    // to fill next, which appends in search order without walking the list.
    nt_dir_node_t** tail = &listing->first;
    for (const auto& name : search(pattern)) {
        auto* node = static_cast<nt_dir_node_t*>(gl_MallocHook(sizeof(nt_dir_node_t)));
        char* copy = node != nullptr ? copy_name(name) : nullptr;
        // Any failed allocation releases the node and the list built so far, and the whole open
        // fails.
        if (copy == nullptr) {
            gl_FreeHook(node);
            ntCloseDir(listing);
            return nullptr;
        }
        *node = nt_dir_node_t{copy, nullptr};
        *tail = node;
        tail = &node->next;
    }
    listing->cursor = listing->first;
    return listing;
}

nt_dirent_t* ntReadDir(nt_dir_t* listing)
{
    // One record is shared by every listing, and each call overwrites it.
    static nt_dirent_t entry;
    if (listing == nullptr || listing->cursor == nullptr)
        return nullptr;
    nt_dir_node_t* node = listing->cursor;
    listing->cursor = node->next;
    ++listing->position;
    // position has already been incremented, so the first entry carries 1 in d_ino.
    auto length = static_cast<std::int32_t>(std::strlen(node->name));
    // d_name points into the list node, so it stays readable until the listing is closed.
    entry = nt_dirent_t{static_cast<std::int16_t>(listing->position), length, length, node->name};
    return &entry;
}

// position becomes the number of steps actually taken. Example: with 3 entries, n=5 stops at 3
// with the cursor null, so ntTellDir then gives 3.
void ntSeekDir(nt_dir_t* listing, long n)
{
    if (listing == nullptr || n < 0)
        return;
    nt_dir_node_t* node = listing->first;
    long i = 0;
    for (; i < n && node != nullptr; ++i)
        node = node->next;
    listing->cursor = node;
    listing->position = static_cast<std::int32_t>(i);
}

long ntTellDir(nt_dir_t* listing) { return listing == nullptr ? -1 : listing->position; }

void ntCloseDir(nt_dir_t* listing)
{
    if (listing == nullptr)
        return;
    // Frees every node and name before the listing itself.
    ntFreeDirList(listing->first);
    gl_FreeHook(listing);
}

const char* ntFindNextFile(const char* pattern)
{
    if (pattern != nullptr) {
        // A new pattern replaces any search still running.
        the_search.names = search(pattern);
        the_search.next = 0;
        the_search.open = true;
    }
    // At the end, or before any start, the state is reset and names freed. Further null calls keep
    // returning null until a pattern is given.
    if (!the_search.open || the_search.next >= the_search.names.size()) {
        the_search = Search{};
        return nullptr;
    }
    // The returned pointer refers to current, which the next call overwrites.
    the_search.current = the_search.names[the_search.next++];
    return the_search.current.c_str();
}
