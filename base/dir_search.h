// Directory listings made at once, read entry by entry, and a file search by
// pattern. Names come sorted, "." and ".." first, so every run sees the same
// order.
#pragma once

#include <cstdint>

struct nt_dir_node_t {
    char* name;
    nt_dir_node_t* next;
};

struct nt_dir_t {
    std::int32_t position; // entries read so far
    nt_dir_node_t* first;  // the names, in listing order
    nt_dir_node_t* cursor; // the next entry to read
};

// One entry, as ntReadDir gives it out (one static record).
struct nt_dirent_t {
    std::int16_t d_ino;    // 1-based number of the entry
    std::int32_t d_reclen; // name length
    std::int32_t d_namlen; // the same
    char* d_name;
};

// Lists a directory; null when it is not an existing directory or memory
// (from the allocation hooks) runs out.
nt_dir_t* ntOpenDir(const char* path);
// The next entry, or null at the end. Valid until the next call.
nt_dirent_t* ntReadDir(nt_dir_t* listing);
// Moves to entry n (0-based; past the end is at the end); negative n is ignored.
void ntSeekDir(nt_dir_t* listing, long n);
long ntTellDir(nt_dir_t* listing);
void ntCloseDir(nt_dir_t* listing);
void ntFreeDirList(nt_dir_node_t* first);
// With a pattern (a directory part and a name with * and ?), starts the one
// search of the process and returns the first name; with null, the next.
// Null at the end, which also closes the search. Valid until the next call.
const char* ntFindNextFile(const char* pattern);
