#include "base/files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "base/directories.h"
#include "base/file_writer.h"
#include "base/hooks.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/temp_guard.h"

namespace {

// The found name of the last u_find_file, owned through the allocation hooks.
char* found_buffer = nullptr;

err_code_t keep_found(const std::string& path, char** found)
{
    found_buffer = static_cast<char*>(gl_MallocHook(path.size() + 1));
    if (found_buffer == nullptr)
        return ERR_NO_MEM;
    std::memcpy(found_buffer, path.c_str(), path.size() + 1);
    *found = found_buffer;
    return 0;
}

bool is_regular(const std::string& path) { return (u_is_file(path.c_str()) & 0xFF) != 0; }

// A stream closed when it goes out of scope, unless closed (and checked) first.
class Stream {
  public:
    explicit Stream(std::FILE* f = nullptr) : f_(f) {}
    ~Stream()
    {
        if (f_ != nullptr)
            std::fclose(f_);
    }
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    Stream& operator=(std::FILE* f)
    {
        if (f_ != nullptr)
            std::fclose(f_);
        f_ = f;
        return *this;
    }
    std::FILE* get() const { return f_; }
    // False when the last writes could not be completed.
    bool close()
    {
        std::FILE* f = f_;
        f_ = nullptr;
        return f == nullptr || std::fclose(f) == 0;
    }

  private:
    std::FILE* f_;
};

// The next line of a text file without its line end and carriage return;
// false at the end of the file, at a line without a line end, and at a line
// longer than max_length.
bool read_line(std::FILE* f, std::string& line, std::size_t max_length)
{
    line.clear();
    for (;;) {
        int c = std::getc(f);
        if (c == EOF)
            return false;
        if (c == '\n')
            break;
        line += static_cast<char>(c);
        if (line.size() > max_length + 1 || (line.size() == max_length + 1 && line.back() != '\r'))
            return false;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

} // namespace

err_code_t u_find_file(const char* name, char** found)
{
    if (found_buffer != nullptr) {
        gl_FreeHook(found_buffer);
        found_buffer = nullptr;
    }
    if (found != nullptr)
        *found = nullptr;
    if (name == nullptr || name[0] == '\0')
        return ERR_CANT_READ_FILE;
    if (found == nullptr)
        return ERR_INVALID_PARAM;

    if (pf_path_is_fixed(name))
        return is_regular(name) ? keep_found(name, found) : ERR_CANT_READ_FILE;
    // A relative name needs the configuration directory even when the
    // current directory would have it.
    const char* config = u_config_dir();
    if (config == nullptr)
        return ERR_CANT_OPEN_FILE;
    std::string here = pf_path_join(".", name);
    if (is_regular(here))
        return keep_found(here, found);
    std::string there = pf_path_join(config, name);
    if (is_regular(there))
        return keep_found(there, found);
    return ERR_CANT_READ_FILE;
}

int u_is_file(const char* name)
{
    int type = pf_file_type(name);
    if (type < 0)
        return 0;
    return (type & PF_FILE_TYPE_MASK) | (type == PF_FILE_REGULAR ? 1 : 0);
}

err_code_t u_copy_file(const char* from, const char* to)
{
    // Onto itself (the same name, or a link to it) the copy is already made;
    // writing it would first empty the file it reads.
    if (pf_same_file(from, to))
        return 0;
    int error = 0;
    Stream source(pf_fopen(from, "rb"));
    if (source.get() == nullptr) {
        error = pf_open_error();
    } else {
        fw_result_t copied = fw_write_file(to, "_copy", [&](std::FILE* out) -> err_code_t {
            char block[65536];
            std::size_t n;
            errno = 0;
            while ((n = std::fread(block, 1, sizeof block, source.get())) > 0)
                if (std::fwrite(block, 1, n, out) != n) {
                    error = errno;
                    return ERR_CANT_WRITE_FILE;
                }
            if (std::ferror(source.get())) {
                error = errno;
                return ERR_CANT_WRITE_FILE;
            }
            return 0;
        });
        if (copied.stage == FW_DONE)
            return 0;
        if (copied.stage != FW_FILL)
            error = copied.host_error;
    }
    gl_PrintHook("u_copy_file failed: win_err = %d\n", error);
    return ERR_CANT_WRITE_FILE;
}

void u_echo_file(const char* path, const char* prefix)
{
    Stream f(pf_fopen(path, "rb"));
    if (f.get() == nullptr) {
        gl_PrintHook("Cannot read file %s\n", path != nullptr ? path : "");
        return;
    }
    if (prefix == nullptr)
        prefix = "";
    std::string line;
    while (read_line(f.get(), line, 510))
        gl_PrintHook("%s%s\n", prefix, line.c_str());
}

err_code_t u_log_to_file(const char* path, const char* text, int limit, int keep)
{
    const char* shown = path != nullptr ? path : "";
    auto access_failed = [shown] {
        gl_PrintHook("u_log_to_file: error accessing file '%s'\n", shown);
        return ERR_FILE_IO;
    };
    Stream log(pf_fopen(path, "a+b"));
    if (log.get() == nullptr) {
        pf_remove_file(path);
        log = pf_fopen(path, "wb");
    }
    if (log.get() == nullptr)
        return access_failed();
    if (limit < 0)
        return 0;

    Stream temp;
    std::string temp_path;
    std::optional<pf_temp_guard> guard;
    if (limit > 0) {
        if (std::fseek(log.get(), 0, SEEK_END) != 0)
            return access_failed();
        long size = std::ftell(log.get());
        if (size < 0)
            return access_failed();
        if (size >= limit && keep > 0 && keep < size) {
            // Drop whole lines from the start until at least size - keep
            // bytes are gone; the file is read as bytes, so a line counts
            // with every byte of its line end.
            std::rewind(log.get());
            long dropped = 0;
            char piece[512];
            while (dropped < size - keep && std::fgets(piece, sizeof piece, log.get()) != nullptr)
                dropped += static_cast<long>(std::strlen(piece));
            if (std::ferror(log.get()))
                return access_failed();

            std::string temp_dir = pf_temp_dir();
            if (temp_dir.empty() || pf_file_type(temp_dir.c_str()) != PF_FILE_DIRECTORY) {
                gl_PrintHook("u_log_to_file: cannot obtain temp file name\n");
                return ERR_CANT_CREATE_FILE;
            }
            // Created exclusively under a name of its own, so nothing else
            // can slip a file in under the name between choosing and opening.
            temp = pf_create_temp_file(temp_dir, "_log", temp_path);
            if (temp.get() == nullptr) {
                gl_PrintHook("u_log_to_file: cannot create temp file '%s'\n",
                             pf_path_join(temp_dir, "_log").c_str());
                return ERR_CANT_CREATE_FILE;
            }
            guard.emplace(temp_path);
            char block[4096];
            std::size_t n;
            while ((n = std::fread(block, 1, sizeof block, log.get())) > 0) {
                if (std::fwrite(block, 1, n, temp.get()) != n) {
                    gl_PrintHook("u_log_to_file: error writing file '%s'\n", temp_path.c_str());
                    temp.close();
                    pf_remove_file(temp_path.c_str());
                    return ERR_FILE_IO;
                }
            }
            if (std::ferror(log.get())) {
                access_failed();
                temp.close();
                pf_remove_file(temp_path.c_str());
                return ERR_FILE_IO;
            }
            log.close();
        }
    }

    Stream& out = temp.get() != nullptr ? temp : log;
    const char* out_name = temp.get() != nullptr ? temp_path.c_str() : shown;
    // A stream open for update must be positioned between a read and a write.
    bool written = std::fseek(out.get(), 0, SEEK_END) == 0;
    if (written && text != nullptr)
        written = std::fputs(text, out.get()) >= 0;
    written = out.close() && written;
    if (!written) {
        gl_PrintHook("u_log_to_file: error writing file '%s'\n", out_name);
        if (!temp_path.empty())
            pf_remove_file(temp_path.c_str());
        return ERR_FILE_IO;
    }
    if (temp_path.empty())
        return 0;
    if (u_copy_file(temp_path.c_str(), path) != 0) {
        gl_PrintHook("u_log_to_file: cannot copy temp file '%s' to '%s'\n", temp_path.c_str(), shown);
        return ERR_CANT_WRITE_FILE;
    }
    pf_remove_file(temp_path.c_str());
    return 0;
}
