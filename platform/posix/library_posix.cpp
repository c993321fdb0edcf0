// Libraries on POSIX hosts are shared objects opened by full path with
// dlopen, which then looks nowhere else. The stand-ins of the system's
// Windows libraries are built under the same base name with ".so".
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <strings.h>

#include "platform/internal/concurrency_host.h"

pf_host_library_try_t pf_host_library_open(const std::string& path, void** module, int* error)
{
    *module = nullptr;
    *error = 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        *error = errno;
        return pf_host_library_try_t::missing;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = EINVAL;
        return pf_host_library_try_t::invalid;
    }
    ::dlerror();
    *module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (*module == nullptr) {
        // dlopen keeps no error number; the file is there but is no library.
        *error = ENOEXEC;
        return pf_host_library_try_t::invalid;
    }
    return pf_host_library_try_t::loaded;
}

void* pf_host_library_entry(void* module, const char* entry, int* error)
{
    ::dlerror();
    void* address = ::dlsym(module, entry);
    *error = address == nullptr ? ENOENT : 0;
    return address;
}

void pf_host_library_close(void* module)
{
    if (module != nullptr)
        ::dlclose(module);
}

std::string pf_host_library_file_name(const char* name)
{
    std::string file = name == nullptr ? "" : name;
    if (file.size() > 4 && ::strcasecmp(file.c_str() + file.size() - 4, ".dll") == 0)
        file.replace(file.size() - 4, 4, ".so");
    return file;
}
