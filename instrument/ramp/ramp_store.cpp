#include "instrument/ramp/ramp_store.h"

#include <string>

#include "platform/files.h"

namespace {

constexpr int regular_file = 0x8000;

err_code_t close_checked(std::FILE* stream, err_code_t e)
{
    if (std::fclose(stream) != 0 && e == 0)
        e = ERR_CANT_WRITE_FILE;
    return e;
}

} // namespace

err_code_t rr_store_file(const char* path, err_code_t create_error,
                         const std::function<err_code_t(std::FILE*)>& fill)
{
    if (path == nullptr || path[0] == '\0')
        return create_error;
    int type = pf_file_type(path);
    if (type != -1 && type != regular_file) {
        // A device or a pipe cannot be replaced by a file.
        std::FILE* stream = pf_fopen(path, "wb");
        if (stream == nullptr)
            return create_error;
        return close_checked(stream, fill(stream));
    }
    if (type == regular_file) {
        // A file that may not be written stays refused, although its folder
        // would allow a replacement.
        std::FILE* probe = pf_fopen(path, "r+b");
        if (probe == nullptr)
            return create_error;
        std::fclose(probe);
    }
    // A symbolic link stays a link: the file that it names is replaced.
    std::string target = pf_final_path(path);
    std::string temp;
    std::FILE* stream = pf_create_temp_file(pf_dir_name(target), "~rr", temp);
    if (stream == nullptr)
        return create_error;
    err_code_t e = close_checked(stream, fill(stream));
    if (e == 0 && pf_inherit_file_mode(temp.c_str(), target.c_str()) != 0)
        e = ERR_CANT_WRITE_FILE;
    if (e == 0 && pf_replace_file(temp.c_str(), target.c_str()) != 0)
        e = ERR_CANT_WRITE_FILE;
    if (e != 0)
        pf_remove_file(temp.c_str());
    return e;
}
