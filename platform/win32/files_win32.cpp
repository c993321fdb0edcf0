#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

#include "platform/files.h"
#include "platform/text_encoding.h"
#include "platform/win32/text_win32.h"

namespace {

std::wstring wide(const pf_name_t& name) { return pf_wide_text(name); }

int last_error() { return static_cast<int>(GetLastError()); }

bool file_identity(const pf_name_t& name, BY_HANDLE_FILE_INFORMATION& info)
{
    HANDLE h = CreateFileW(wide(name).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    return ok;
}

} // namespace

std::FILE* pf_fopen(const pf_name_t& name, const char* mode)
{
    if (name.bytes == nullptr || mode == nullptr) {
        errno = EINVAL;
        _doserrno = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return _wfopen(wide(name).c_str(), wide(mode).c_str());
}

std::string pf_temp_dir()
{
    wchar_t buffer[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    if (n == 0 || n > MAX_PATH)
        return ".";
    // Without its trailing separator, like the other directory names.
    if (n > 3 && (buffer[n - 1] == L'\\' || buffer[n - 1] == L'/'))
        --n;
    return pf_narrow_text(buffer, n);
}

std::FILE* pf_create_temp_file(const std::string& dir, const char* prefix, std::string& path)
{
    std::string base = (dir.empty() ? std::string(".") : dir) + "\\" + prefix;
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "%08lX%03u.tmp", GetTickCount() ^ GetCurrentProcessId(),
                      attempt);
        std::string candidate = base + suffix;
        // Others may delete it while it is open, so that a deletion on
        // interruption takes it away once the process's handles close.
        HANDLE h = CreateFileW(wide(pf_narrow_name(candidate)).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS)
                continue;
            return nullptr;
        }
        int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(h), _O_BINARY);
        std::FILE* f = fd < 0 ? nullptr : _fdopen(fd, "r+b");
        if (f == nullptr) {
            if (fd < 0)
                CloseHandle(h);
            else
                _close(fd);
            DeleteFileW(wide(pf_narrow_name(candidate)).c_str());
            return nullptr;
        }
        path = candidate;
        return f;
    }
    errno = EEXIST;
    return nullptr;
}

int pf_replace_file(const pf_name_t& from, const pf_name_t& to)
{
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : last_error();
}

int pf_copy_file(const pf_name_t& from, const pf_name_t& to)
{
    return CopyFileW(wide(from).c_str(), wide(to).c_str(), FALSE) ? 0 : last_error();
}

int pf_remove_file(const pf_name_t& name) { return DeleteFileW(wide(name).c_str()) ? 0 : last_error(); }

bool pf_close_descriptor(int fd) { return fd >= 0 && _close(fd) == 0; }

int pf_make_dir(const pf_name_t& name)
{
    return CreateDirectoryW(wide(name).c_str(), nullptr) ? 0 : last_error();
}

namespace {

// Device names (NUL, CON, COM1 ..., also behind a folder) are devices
// wherever they stand; the system's full form of such a name is "\\.\NAME".
bool names_device(const std::wstring& name)
{
    DWORD n = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return false;
    std::vector<wchar_t> full(n);
    n = GetFullPathNameW(name.c_str(), n, full.data(), nullptr);
    return n >= 4 && n < full.size() && std::wstring_view(full.data(), 4) == L"\\\\.\\" &&
           std::wstring_view(name).substr(0, 4) != L"\\\\.\\";
}

} // namespace

// What the object is, as the POSIX side tells it from the file's status: from
// the type of a handle opened on it, since a device answers the attribute
// query as a plain file would.
int pf_file_type(const pf_name_t& name)
{
    std::wstring w = wide(name);
    DWORD attributes = GetFileAttributesW(w.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return -1;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return PF_FILE_DIRECTORY;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) || names_device(w))
        return PF_FILE_CHAR_DEVICE;
    // Opened for no access at all: enough to ask, and no device or pipe
    // waits or changes state for it.
    HANDLE h = CreateFileW(w.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return PF_FILE_REGULAR;
    DWORD type = GetFileType(h);
    CloseHandle(h);
    switch (type) {
    case FILE_TYPE_DISK:
        return PF_FILE_REGULAR;
    case FILE_TYPE_CHAR:
        return PF_FILE_CHAR_DEVICE;
    case FILE_TYPE_PIPE:
        return PF_FILE_PIPE;
    default:
        return 0;
    }
}

void pf_write_target(const pf_name_t& name, pf_write_target_t* target)
{
    *target = {};
    if (name.bytes == nullptr)
        return;
    target->path = pf_final_path(name);
    // Whether the folder takes new files is a question for its access
    // control list; trying costs less than asking, and the writer falls back
    // to an in-place write when its temporary file is refused.
    target->dir_writable = true;
    target->type = pf_file_type(pf_narrow_name(target->path));
    if (target->type == -1) {
        // A symbolic link to a missing file cannot be resolved through a
        // handle; a write through the link creates its target, so it is
        // written directly instead of replaced.
        DWORD attributes = GetFileAttributesW(wide(name).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            target->type = 0;
        return;
    }
    // A file created by this process belongs to it and takes the rights that
    // its folder passes on; owners are not carried over (owner and group stay -1).
    BY_HANDLE_FILE_INFORMATION info{};
    target->links = file_identity(pf_narrow_name(target->path), info) ? info.nNumberOfLinks : 1;
}

// Giving a file another owner takes privileges that the program does not
// hold; the replacement keeps the rights its folder passes on.
int pf_inherit_file_owner(const pf_name_t&, const pf_name_t&) { return 0; }

bool pf_same_file(const pf_name_t& a, const pf_name_t& b)
{
    BY_HANDLE_FILE_INFORMATION ia{}, ib{};
    if (!file_identity(a, ia) || !file_identity(b, ib))
        return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

// The runtime keeps the system's own error code of a failed open beside errno.
int pf_open_error() { return static_cast<int>(_doserrno); }

std::string pf_dir_name(const std::string& path)
{
    auto slash = path.find_last_of("\\/");
    if (slash == std::string::npos) {
        if (path.size() >= 2 && path[1] == ':')
            return path.substr(0, 2);
        return ".";
    }
    if (slash == 0 || (slash == 2 && path[1] == ':'))
        return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

std::int64_t pf_stream_remaining(std::FILE* stream)
{
    struct _stat64 st {};
    if (stream == nullptr || _fstat64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
    std::int64_t position = _ftelli64(stream);
    if (position < 0)
        return -1;
    return position < st.st_size ? st.st_size - position : 0;
}

std::int64_t pf_stream_file_position(std::FILE* stream)
{
    struct _stat64 st {};
    if (stream == nullptr || _fstat64(_fileno(stream), &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG)
        return -1;
    std::int64_t position = _ftelli64(stream);
    return position < 0 ? -1 : position;
}

namespace {

// Reads or writes `bytes` bytes of the stream's file from `offset` on, in
// pieces that one call takes, each with its offset in its OVERLAPPED record:
// such a call goes to that offset on any handle; on one opened for ordinary
// (synchronous) use it also moves the handle's file pointer, which the
// stream's next seek sets anew anyway. step(handle, done, want, place)
// moves up to want bytes at done and returns the count moved, 0 at the
// file's end, -1 on failure. The bytes moved, or -1.
template <class Step>
std::int64_t transfer_at(std::FILE* stream, std::size_t bytes, std::int64_t offset, Step step)
{
    if (stream == nullptr || offset < 0)
        return -1;
    HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE)
        return -1;
    std::size_t done = 0;
    while (done < bytes) {
        const std::size_t left = bytes - done;
        const DWORD want = left < (std::size_t{1} << 30) ? static_cast<DWORD>(left) : DWORD{1} << 30;
        const auto at = static_cast<std::uint64_t>(offset) + done;
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        const long long moved = step(handle, done, want, place);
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
    return transfer_at(stream, bytes, offset,
                       [to](HANDLE handle, std::size_t done, DWORD want, OVERLAPPED& place) {
                           DWORD got = 0;
                           if (ReadFile(handle, to + done, want, &got, &place))
                               return static_cast<long long>(got);
                           return GetLastError() == ERROR_HANDLE_EOF ? 0LL : -1LL;
                       });
}

// The runtime's append mode seeks to the end before each of its own writes;
// the handle itself writes where it is told, so any regular file will do.
bool pf_stream_can_write_at(std::FILE* stream) { return pf_stream_file_position(stream) >= 0; }

bool pf_stream_write_at(std::FILE* stream, const void* buffer, std::size_t bytes, std::int64_t offset)
{
    const auto* from = static_cast<const char*>(buffer);
    return transfer_at(stream, bytes, offset,
                       [from](HANDLE handle, std::size_t done, DWORD want, OVERLAPPED& place) {
                           DWORD put = 0;
                           if (!WriteFile(handle, from + done, want, &put, &place) || put == 0)
                               return -1LL;
                           return static_cast<long long>(put);
                       }) == static_cast<std::int64_t>(bytes);
}

bool pf_stream_seek(std::FILE* stream, std::int64_t offset)
{
    return stream != nullptr && _fseeki64(stream, offset, SEEK_SET) == 0;
}

// A file created in the target's directory already gets the access rights
// that the directory passes on, which is what a new target would get; the
// replacement keeps those.
int pf_inherit_file_mode(const pf_name_t& path, const pf_name_t&)
{
    return GetFileAttributesW(wide(path).c_str()) == INVALID_FILE_ATTRIBUTES ? last_error() : 0;
}

bool pf_redirect_stdin(const pf_name_t& path)
{
    return _wfreopen(path.bytes != nullptr ? wide(path).c_str() : L"NUL", L"r", stdin) != nullptr;
}

std::string pf_final_path(const pf_name_t& name)
{
    std::string host = pf_host_file_name(name);
    HANDLE h = CreateFileW(wide(name).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return host;
    std::vector<wchar_t> buffer(MAX_PATH + 1);
    DWORD n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    if (n >= buffer.size()) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(h, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    }
    CloseHandle(h);
    if (n == 0 || n >= buffer.size())
        return host;
    std::u16string path(buffer.data(), buffer.data() + n);
    // The answer is in the long-path form: \\?\C:\dir or \\?\UNC\server\share.
    if (path.rfind(u"\\\\?\\UNC\\", 0) == 0)
        path = u"\\\\" + path.substr(8);
    else if (path.rfind(u"\\\\?\\", 0) == 0)
        path = path.substr(4);
    return pf_utf16_to_narrow(path.c_str());
}

bool pf_file_size_time(const pf_name_t& name, long long* size, std::time_t* modified)
{
    struct _stat64 st {};
    if (_wstat64(wide(name).c_str(), &st) != 0)
        return false;
    if (size != nullptr)
        *size = st.st_size;
    if (modified != nullptr)
        *modified = static_cast<std::time_t>(st.st_mtime);
    return true;
}
