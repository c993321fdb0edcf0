/*
 * Answers questions about the program and its host by calling the platform and copying results
 * into caller buffers. The executable path is built once in a function-local static. The computer
 * and user names are fetched once through CachedName, which keeps the outcome, success or failure,
 * for the rest of the process. Registry strings and internal names are fetched on every call, and
 * the copy helper's result decides between 0 and 1.
 */
#include "base/system_info.h"

#include <cctype>
#include <cstring>
#include <string>

#include "base/buffer_text.h"
#include "platform/modules.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

constexpr std::size_t max_name = 15;

// A name of at most 15 characters, fetched once.
struct CachedName {
    bool fetched = false;
    bool obtained = false;
    char text[max_name + 1] = {};

    // fetched is set before the fetch, so a name that failed or ran past 15 characters is never
    // asked for again; a 16-character name leaves obtained false for good.
    template <typename Fetch> bool get(Fetch fetch)
    {
        if (!fetched) {
            fetched = true;
            std::string name = fetch();
            obtained = !name.empty() && name.size() <= max_name;
            if (obtained)
                std::memcpy(text, name.c_str(), name.size() + 1);
        }
        return obtained;
    }
};

CachedName computer_name;
CachedName user_name;

} // namespace

const char* ntGetModulePath()
{
    static const std::string path = [] {
        std::string p = pf_executable_path();
        // Lower case is the one spelling of a name whose case does not matter;
        // where case matters it would name another file.
        if (pf_names_ignore_case()) {
            for (char& c : p)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return p;
    }();
    return path.c_str();
}

int ntReadRegistryString(std::uintptr_t key, const char* subkey, const char* name, char* buffer,
                         std::size_t size)
{
    std::string value;
    if (!pf_key_store_read_string(key, subkey, name, value))
        return 1;
    return nt_copy_to_buffer(value, buffer, size) ? 0 : 1;
}

int ntGetFileInternalName(const char* file, char* text, std::size_t size)
{
    std::string name;
    if (file == nullptr || !pf_file_internal_name(file, name))
        return 1;
    return nt_copy_to_buffer(name, text, size) ? 0 : 1;
}

int ntGetComputerName(char* buffer, std::size_t size)
{
    if (!computer_name.get(pf_computer_name))
        return 1;
    if (buffer != nullptr && size > 0) {
        // A short buffer truncates and still returns 0: with size 5, "HOSTNAME" arrives as "HOST".
        std::strncpy(buffer, computer_name.text, size - 1);
        buffer[size - 1] = '\0';
    }
    return 0;
}

const char* ntGetUserName(char* buffer)
{
    if (!user_name.get(pf_user_name))
        return nullptr;
    if (buffer == nullptr)
        return user_name.text;
    std::memcpy(buffer, user_name.text, std::strlen(user_name.text) + 1);
    return buffer;
}
