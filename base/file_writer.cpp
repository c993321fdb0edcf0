#include "base/file_writer.h"

#include <cerrno>
#include <memory>
#include <string>

#include "platform/files.h"
#include "platform/temp_guard.h"
#include "platform/text_encoding.h"

namespace {

struct stream_closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using stream_t = std::unique_ptr<std::FILE, stream_closer>;

// Closes the stream and tells whether everything written reached the file;
// the host's error number, or 0.
int close_stream(stream_t& stream)
{
    std::FILE* f = stream.release();
    return f == nullptr || std::fclose(f) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

fw_result_t failed(fw_stage_t stage, int host_error, err_code_t error = 0)
{
    fw_result_t result;
    result.stage = stage;
    result.host_error = host_error;
    result.error = error;
    return result;
}

// A temporary file, guarded against interruption while it exists and
// removed when the object goes unless it took the target's place.
class TempFile {
  public:
    TempFile(const std::string& dir, const char* prefix)
    {
        errno = 0;
        stream_.reset(pf_create_temp_file(dir, prefix, path_));
        error_ = stream_ ? 0 : errno;
        if (stream_)
            slot_ = pf_guard_temp_file(path_);
    }
    ~TempFile()
    {
        stream_.reset();
        if (!moved_ && !path_.empty())
            pf_remove_file(pf_narrow_name(path_));
        pf_release_temp_file(slot_);
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    std::FILE* stream() const { return stream_.get(); }
    const std::string& path() const { return path_; }
    int error() const { return error_; }
    int close() { return close_stream(stream_); }
    void moved() { moved_ = true; }

  private:
    stream_t stream_;
    std::string path_;
    int error_ = 0;
    int slot_ = -1;
    bool moved_ = false;
};

// Runs the fill callback; its failure, or that of the close after it.
template <class Close>
fw_result_t fill_and_close(fw_fill_t fill, void* context, std::FILE* stream, Close close)
{
    err_code_t e = fill(stream, context);
    int close_error = close();
    if (e != 0)
        return failed(FW_FILL, 0, e);
    if (close_error != 0)
        return failed(FW_WRITE, close_error);
    return {};
}

// Pipes and devices take the output as it comes; they cannot be replaced.
fw_result_t write_direct(const pf_name_t& name, fw_fill_t fill, void* context)
{
    stream_t out(pf_fopen(name, "wb"));
    if (!out)
        return failed(FW_TARGET, pf_open_error());
    return fill_and_close(fill, context, out.get(), [&out] { return close_stream(out); });
}

// Writes the finished file at from into the target itself, as an ordinary
// write would: the target is untouched unless it could be opened.
fw_result_t copy_into(const std::string& from, const pf_name_t& name)
{
    stream_t in(pf_fopen(pf_narrow_name(from), "rb"));
    if (!in)
        return failed(FW_TEMP, pf_open_error());
    stream_t out(pf_fopen(name, "wb"));
    if (!out)
        return failed(FW_TARGET, pf_open_error());
    char block[65536];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, in.get())) > 0)
        if (std::fwrite(block, 1, n, out.get()) != n)
            break;
    int error = std::ferror(in.get()) || std::ferror(out.get()) ? (errno != 0 ? errno : EIO) : 0;
    int close_error = close_stream(out);
    if (error != 0 || close_error != 0)
        return failed(FW_WRITE, error != 0 ? error : close_error);
    return {};
}

// All or nothing: the target changes only when the finished file is renamed
// over it. refused is set, and nothing done, when the folder takes no new
// file or the new file cannot be given the target's owner and group.
fw_result_t write_replacing(const pf_write_target_t& target, const char* prefix, fw_fill_t fill,
                            void* context, bool& refused)
{
    TempFile temp(pf_dir_name(target.path), prefix);
    refused = temp.stream() == nullptr ||
              (target.type == PF_FILE_REGULAR &&
               pf_inherit_file_owner(pf_narrow_name(temp.path()), pf_narrow_name(target.path)) != 0);
    if (refused)
        return {};
    fw_result_t result = fill_and_close(fill, context, temp.stream(), [&temp] { return temp.close(); });
    // The mode after the owner: a change of owner may clear its set-id bits.
    if (result.stage == FW_DONE)
        if (int e = pf_inherit_file_mode(pf_narrow_name(temp.path()), pf_narrow_name(target.path)); e != 0)
            result = failed(FW_WRITE, e);
    if (result.stage != FW_DONE) {
        result.temp_path = temp.path();
        return result;
    }
    if (int e = pf_replace_file(pf_narrow_name(temp.path()), pf_narrow_name(target.path)); e == 0) {
        temp.moved();
    } else if (target.type == PF_FILE_REGULAR) {
        // The host may refuse to replace a file that another program holds
        // open (on Windows, one opened without delete sharing, as viewers
        // do); the finished file is then written into the target itself.
        result = copy_into(temp.path(), pf_narrow_name(target.path));
        if (result.stage == FW_TARGET)
            result = failed(FW_REPLACE, e);
    } else {
        result = failed(FW_REPLACE, e);
    }
    result.temp_path = temp.path();
    return result;
}

// As an ordinary write, keeping the file itself (its links, owner and
// mode), but only once the whole output stands ready elsewhere, so that a
// failing fill leaves the target as it was.
fw_result_t write_in_place(const pf_name_t& name, const char* prefix, fw_fill_t fill, void* context)
{
    TempFile staging(pf_temp_dir(), prefix);
    if (staging.stream() == nullptr)
        return failed(FW_TEMP, staging.error());
    fw_result_t result =
        fill_and_close(fill, context, staging.stream(), [&staging] { return staging.close(); });
    if (result.stage != FW_DONE) {
        result.temp_path = staging.path();
        return result;
    }
    result = copy_into(staging.path(), name);
    result.temp_path = staging.path();
    return result;
}

} // namespace

fw_result_t fw_write_file(const pf_name_t& name, const char* temp_prefix, fw_fill_t fill, void* context)
{
    // A wide name is read once, within its bytes; the paths made from it
    // are the host's and are never taken as wide again.
    const std::string host = pf_host_file_name(name);
    if (host.empty() || fill == nullptr)
        return failed(FW_TARGET, 0);
    const pf_name_t target = pf_narrow_name(host);
    if (temp_prefix == nullptr)
        temp_prefix = "";
    pf_write_target_t where;
    pf_write_target(target, &where);
    if (where.type != -1 && where.type != PF_FILE_REGULAR)
        return write_direct(target, fill, context);
    if (where.type == PF_FILE_REGULAR) {
        // A file that may not be written stays refused, as an open for
        // writing would refuse it, even where the folder allows a replacement.
        stream_t probe(pf_fopen(target, "r+b"));
        if (!probe)
            return failed(FW_TARGET, pf_open_error());
    }
    // Several names for one file: a replacement would leave the others
    // with the old content.
    if (where.links <= 1 && where.dir_writable) {
        bool refused = false;
        fw_result_t result = write_replacing(where, temp_prefix, fill, context, refused);
        if (!refused)
            return result;
    }
    return write_in_place(target, temp_prefix, fill, context);
}

err_code_t fw_result_code(const fw_result_t& result, err_code_t create_error)
{
    switch (result.stage) {
    case FW_DONE:
        return 0;
    case FW_FILL:
        return result.error;
    case FW_WRITE:
        return ERR_CANT_WRITE_FILE;
    default:
        return create_error;
    }
}
