/*
 * File operations for POSIX hosts over pf_name_t names, each converted by pf_host_file_name before
 * the system call. They cover opening, temporary files, renaming, copying, removal, type, owner
 * and mode queries, and positioned reads and writes on stdio streams. Most calls report 0 or the
 * errno of the failed call, while the lookups give -1, false or an empty result. pf_write_target
 * follows symbolic links itself to find the file a write would reach, and transfer_at is the loop
 * shared by the positioned read and write.
 */
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/text_encoding.h"

namespace {

// Only these four kinds are told apart; any other kind, such as a socket or a block device, gives
// 0.
int type_bits(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG:
        return PF_FILE_REGULAR;
    case S_IFDIR:
        return PF_FILE_DIRECTORY;
    case S_IFCHR:
        return PF_FILE_CHAR_DEVICE;
    case S_IFIFO:
        return PF_FILE_PIPE;
    default:
        return 0;
    }
}

// The text of a symbolic link; empty when it cannot be read.
std::string read_link(const std::string& path)
{
    std::string text(256, '\0');
    for (;;) {
        ssize_t n = readlink(path.c_str(), text.data(), text.size());
        if (n < 0)
            return {};
        // A count equal to the buffer size may be cut short, so the buffer doubles and the link is
        // read again: 256, then 512, then 1024.
        if (static_cast<std::size_t>(n) < text.size()) {
            text.resize(static_cast<std::size_t>(n));
            return text;
        }
        text.resize(text.size() * 2);
    }
}

} // namespace

std::FILE* pf_fopen(const pf_name_t& name, const char* mode)
{
    if (name.bytes == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return std::fopen(pf_host_file_name(name).c_str(), mode);
}

std::string pf_temp_dir()
{
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] != '\0' ? dir : "/tmp";
}

std::FILE* pf_create_temp_file(const std::string& dir, const char* prefix, std::string& path)
{
    // An empty dir means the current directory. mkstemp replaces the six Xs in place, which is why
    // pattern itself becomes the path.
    std::string pattern = (dir.empty() ? std::string(".") : dir) + "/" + prefix + "XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        return nullptr;
    std::FILE* f = fdopen(fd, "wb");
    // The file already exists, so it is closed and removed again; errno is kept so the caller sees
    // fdopen's failure.
    if (f == nullptr) {
        int saved = errno;
        close(fd);
        unlink(pattern.c_str());
        errno = saved;
        return nullptr;
    }
    path = pattern;
    return f;
}

int pf_replace_file(const pf_name_t& from, const pf_name_t& to)
{
    std::string f = pf_host_file_name(from);
    std::string t = pf_host_file_name(to);
    return std::rename(f.c_str(), t.c_str()) == 0 ? 0 : errno;
}

int pf_copy_file(const pf_name_t& from, const pf_name_t& to)
{
    // O_CLOEXEC keeps both descriptors out of programs spawned while the copy runs.
    int in = open(pf_host_file_name(from).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    // A new destination gets 0666 less the umask; an existing one is truncated.
    int out = open(pf_host_file_name(to).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        int saved = errno;
        close(in);
        return saved;
    }
    int result = 0;
    char buffer[65536];
    for (;;) {
        ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result = errno;
            break;
        }
        // write may take less than asked, so the loop resumes from done until the chunk is
        // written; an error breaks out of both loops.
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buffer + done, static_cast<std::size_t>(n - done));
            if (w < 0) {
                if (errno == EINTR)
                    continue;
                result = errno;
                break;
            }
            done += w;
        }
        if (result != 0)
            break;
    }
    // A failed close of the destination is reported only when nothing failed before it, so the
    // first error is the one returned.
    if (close(out) != 0 && result == 0)
        result = errno;
    close(in);
    return result;
}

int pf_remove_file(const pf_name_t& name) { return unlink(pf_host_file_name(name).c_str()) == 0 ? 0 : errno; }

bool pf_close_descriptor(int fd) { return fd >= 0 && close(fd) == 0; }

int pf_make_dir(const pf_name_t& name)
{
    return mkdir(pf_host_file_name(name).c_str(), 0777) == 0 ? 0 : errno;
}

int pf_file_type(const pf_name_t& name)
{
    struct stat st {};
    // stat follows links: -1 for a missing name or a dangling link, 0 for a kind that type_bits
    // does not name.
    if (stat(pf_host_file_name(name).c_str(), &st) != 0)
        return -1;
    return type_bits(st.st_mode);
}

void pf_write_target(const pf_name_t& name, pf_write_target_t* target)
{
    *target = {};
    std::string path = pf_host_file_name(name);
    struct stat st {};
    // Followed by hand, so that a link to a missing file still leads to the
    // name that an open for writing would create; as many links as the
    // kernel follows.
    bool found = false;
    // Each round stops at a non-link (found), at a missing name, or at an unreadable link;
    // otherwise it replaces path by the link's target.
    for (int hops = 0; hops <= 40 && !path.empty(); ++hops) {
        if (lstat(path.c_str(), &st) != 0)
            break;
        found = !S_ISLNK(st.st_mode);
        if (found)
            break;
        std::string link = read_link(path);
        if (link.empty())
            break;
        // A relative target is taken from the link's own directory: the link "/d/l" holding "x"
        // leads to "/d/x".
        path = link.front() == '/' ? link : pf_dir_name(path) + "/" + link;
    }
    target->path = path;
    // When lstat fails here, the final name is missing. The fields stay zero from the reset above,
    // and only dir_writable is filled, for creating the file.
    if (!found && lstat(path.c_str(), &st) == 0) {
        // A loop of links, or one that cannot be read: no file to replace,
        // and a write is refused as the host refuses it.
        target->type = 0;
        return;
    }
    if (found) {
        target->type = type_bits(st.st_mode);
        target->links = static_cast<long long>(st.st_nlink);
        target->owner = static_cast<long long>(st.st_uid);
        target->group = static_cast<long long>(st.st_gid);
    }
    // Creating or replacing an entry needs write and search rights on the directory; AT_EACCESS
    // checks them with the effective ids.
    target->dir_writable =
        !path.empty() && faccessat(AT_FDCWD, pf_dir_name(path).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

int pf_inherit_file_owner(const pf_name_t& path, const pf_name_t& target)
{
    struct stat mine {
    }, theirs{};
    if (stat(pf_host_file_name(path).c_str(), &mine) != 0 ||
        stat(pf_host_file_name(target).c_str(), &theirs) != 0)
        return errno;
    // Matching ids skip chown, so a process without the right to change ownership still succeeds
    // when nothing needs to change.
    if (mine.st_uid == theirs.st_uid && mine.st_gid == theirs.st_gid)
        return 0;
    return chown(pf_host_file_name(path).c_str(), theirs.st_uid, theirs.st_gid) == 0 ? 0 : errno;
}

bool pf_same_file(const pf_name_t& a, const pf_name_t& b)
{
    struct stat sa {
    }, sb{};
    if (stat(pf_host_file_name(a).c_str(), &sa) != 0 || stat(pf_host_file_name(b).c_str(), &sb) != 0)
        return false;
    // Two names are one file when device and inode both match, whatever links or paths lead there.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

int pf_open_error() { return errno; }

std::string pf_dir_name(const std::string& path)
{
    // Examples: "a" gives ".", "/a" gives "/", and "/a/b" gives "/a".
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::int64_t pf_stream_remaining(std::FILE* stream)
{
    struct stat st {};
    // Only a regular file has a remainder; a pipe or a device gives -1.
    if (stream == nullptr || fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    off_t position = ftello(stream);
    if (position < 0)
        return -1;
    // A position past the end, after a seek, counts as 0 remaining rather than a negative number.
    return position < st.st_size ? static_cast<std::int64_t>(st.st_size - position) : 0;
}

std::int64_t pf_stream_file_position(std::FILE* stream)
{
    struct stat st {};
    if (stream == nullptr || fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    off_t position = ftello(stream);
    return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

namespace {

// Reads or writes `bytes` bytes of the stream's file from `offset` on, with
// as many calls as the host needs. step(fd, done, want, place) moves up to
// want bytes at done to or from file offset place and returns the count
// moved, 0 at the file's end, -1 on failure. The bytes moved, or -1.
template <class Step>
std::int64_t transfer_at(std::FILE* stream, std::size_t bytes, std::int64_t offset, Step step)
{
    if (stream == nullptr || offset < 0)
        return -1;
    const int fd = fileno(stream);
    std::size_t done = 0;
    // Each step moves from offset + done, so a short transfer resumes where it stopped. An
    // interrupted call is retried, and end of file returns the short count.
    while (done < bytes) {
        const ssize_t moved =
            step(fd, done, bytes - done, static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return -1;
        if (moved == 0)
            break;
        done += static_cast<std::size_t>(moved);
    }
    return static_cast<std::int64_t>(done);
}

} // namespace

std::int64_t pf_stream_read_at(std::FILE* stream, void* buffer, std::size_t bytes, std::int64_t offset)
{
    auto* to = static_cast<char*>(buffer);
    // pread leaves the descriptor's offset alone, so the read does not move the file offset.
    return transfer_at(stream, bytes, offset, [to](int fd, std::size_t done, std::size_t want, off_t place) {
        return pread(fd, to + done, want, place);
    });
}

// A file open for appending takes every write at its end, whatever the
// offset asked for.
bool pf_stream_can_write_at(std::FILE* stream)
{
    if (pf_stream_file_position(stream) < 0)
        return false;
    const int flags = fcntl(fileno(stream), F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && (flags & O_APPEND) == 0;
}

bool pf_stream_write_at(std::FILE* stream, const void* buffer, std::size_t bytes, std::int64_t offset)
{
    // A write that takes nothing would never end; it counts as a failure.
    const auto* from = static_cast<const char*>(buffer);
    return transfer_at(stream, bytes, offset,
                       [from](int fd, std::size_t done, std::size_t want, off_t place) -> ssize_t {
                           const ssize_t put = pwrite(fd, from + done, want, place);
                           if (put == 0)
                               errno = EIO;
                           return put == 0 ? -1 : put;
                       }) == static_cast<std::int64_t>(bytes);
}

bool pf_stream_seek(std::FILE* stream, std::int64_t offset)
{
    return stream != nullptr && fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0;
}

int pf_inherit_file_mode(const pf_name_t& path, const pf_name_t& target)
{
    struct stat st {};
    mode_t mode = 0;
    if (stat(pf_host_file_name(target).c_str(), &st) == 0) {
        // 07777 keeps the permission bits together with setuid, setgid and sticky, and drops the
        // file type.
        mode = st.st_mode & 07777;
    } else {
        // The process's umask can only be read by setting it; put it straight back.
        mode_t mask = umask(0);
        umask(mask);
        // A missing target gets the mode a new file would: with umask 022, 0666 & ~022 is 0644.
        mode = 0666 & ~mask;
    }
    return chmod(pf_host_file_name(path).c_str(), mode) == 0 ? 0 : errno;
}

std::string pf_final_path(const pf_name_t& name)
{
    std::string host = pf_host_file_name(name);
    // realpath with a null buffer allocates the result, which is freed below; on failure the
    // unresolved host name is returned.
    char* resolved = realpath(host.c_str(), nullptr);
    if (resolved == nullptr)
        return host;
    std::string path = resolved;
    std::free(resolved);
    return path;
}

bool pf_redirect_stdin(const pf_name_t& path)
{
    // A null name redirects standard input from /dev/null, so reads see end of file at once.
    return std::freopen(path.bytes != nullptr ? pf_host_file_name(path).c_str() : "/dev/null", "r", stdin) !=
           nullptr;
}

bool pf_file_size_time(const pf_name_t& name, long long* size, std::time_t* modified)
{
    struct stat st {};
    if (stat(pf_host_file_name(name).c_str(), &st) != 0)
        return false;
    if (size != nullptr)
        *size = static_cast<long long>(st.st_size);
    if (modified != nullptr)
        *modified = st.st_mtime;
    return true;
}
