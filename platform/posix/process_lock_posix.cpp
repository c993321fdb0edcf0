// The process lock on POSIX hosts is an advisory lock (flock) on a file that
// the kernel drops with the last descriptor, so a process that dies frees it.
// The file sits in a directory that only the user can write, so no one else
// can put a link, or a file of their own, where the lock is taken; the
// directory and the file are opened without following links all the same.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "platform/internal/concurrency_host.h"
#include "platform/process.h"

namespace {

std::mutex directory_lock;
std::string chosen_directory;

// Keeps a directory that is the user's own and that no one else can write;
// closes any other.
int keep_if_private(int fd)
{
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int open_private_directory(int at, const std::string& path)
{
    return keep_if_private(::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

std::string home_directory()
{
    std::string home;
    if (pf_get_env("HOME", home) && !home.empty())
        return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::geteuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr &&
        pw.pw_dir != nullptr)
        return pw.pw_dir;
    return {};
}

// The runtime directory of the session is made for exactly this; without
// one, a directory of our own in the user's home.
int open_lock_directory()
{
    {
        std::lock_guard<std::mutex> hold(directory_lock);
        if (!chosen_directory.empty())
            return open_private_directory(AT_FDCWD, chosen_directory);
    }
    std::string runtime;
    if (pf_get_env("XDG_RUNTIME_DIR", runtime) && !runtime.empty() && runtime[0] == '/') {
        int fd = open_private_directory(AT_FDCWD, runtime);
        if (fd >= 0)
            return fd;
    }
    std::string home = home_directory();
    if (home.empty() || home[0] != '/')
        return -1;
    int home_fd = open_private_directory(AT_FDCWD, home);
    if (home_fd < 0)
        return -1;
    const char* name = ".pellomar-locks";
    if (::mkdirat(home_fd, name, 0700) != 0 && errno != EEXIST) {
        ::close(home_fd);
        return -1;
    }
    int fd = open_private_directory(home_fd, name);
    ::close(home_fd);
    return fd;
}

} // namespace

pf_host_lock_try_t pf_host_lock_try(const std::string& name, std::intptr_t* lock)
{
    int dir = open_lock_directory();
    if (dir < 0)
        return pf_host_lock_try_t::failed;
    std::string file = name + ".lock";
    int fd = ::openat(dir, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::close(dir);
    if (fd < 0)
        return pf_host_lock_try_t::failed;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return pf_host_lock_try_t::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? pf_host_lock_try_t::busy : pf_host_lock_try_t::failed;
    }
    *lock = fd;
    return pf_host_lock_try_t::taken;
}

// The file stays: removing it while another process waits to lock it would
// let that process lock a file that no longer has the name.
void pf_host_lock_release(std::intptr_t lock) { ::close(static_cast<int>(lock)); }

void pf_host_lock_set_directory(const char* directory)
{
    std::lock_guard<std::mutex> hold(directory_lock);
    chosen_directory = directory == nullptr ? "" : directory;
}
