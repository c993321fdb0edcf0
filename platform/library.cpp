// Where a library is looked for is decided here, once for both hosts: in the
// executable's directory and a test's, never on a search path.
#include "platform/library.h"

#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/internal/handle_table.h"
#include "platform/internal/concurrency_host.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

// Owns one loaded module; the destructor closes it, so the module is unloaded when the last owning
// pointer to this Library goes.
struct Library {
    void* module = nullptr;
    ~Library() { pf_host_library_close(module); }
};

pf_handle_table<Library> libraries(0x3B02);

std::mutex test_directory_lock;
std::string test_directory;

// The full names to try, in order. A fixed name that does not start with '.' is tried as it
// stands. Otherwise the executable's directory comes first, then the test directory when one is
// set. Example: executable "/opt/x/run" and file "lib.so" give "/opt/x/lib.so".
std::vector<std::string> places(const std::string& file)
{
    // A name fixed to the current directory ("./x") is not taken from there.
    if (pf_path_is_fixed(file.c_str()) && file[0] != '.')
        return {file};
    std::vector<std::string> out;
    std::string exe = pf_executable_path();
    std::size_t cut = exe.size();
    while (cut > 0 && !pf_is_path_separator(exe[cut - 1]))
        --cut;
    // cut - 1 drops the separator itself; an executable path with no separator adds no place.
    if (cut > 0)
        out.push_back(pf_path_join(exe.substr(0, cut - 1), file));
    // Read under the same lock that pf_library_set_test_directory writes under.
    std::lock_guard<std::mutex> hold(test_directory_lock);
    if (!test_directory.empty())
        out.push_back(pf_path_join(test_directory, file));
    return out;
}

} // namespace

std::string pf_library_file_name(const char* name) { return pf_host_library_file_name(name); }

pf_library_result_t pf_library_load(const char* name, pf_library_t* library, int* host_error)
{
    if (host_error != nullptr)
        *host_error = 0;
    if (library == nullptr)
        return PF_LIBRARY_NOT_OPEN;
    *library = 0;
    if (name == nullptr || name[0] == '\0')
        return PF_LIBRARY_MISSING;
    pf_host_library_try_t outcome = pf_host_library_try_t::missing;
    void* module = nullptr;
    int error = 0;
    try {
        // Stops at the first place that holds a file, so an invalid file there is reported rather
        // than passed over for a later place. An empty list leaves the outcome missing.
        for (const std::string& path : places(pf_library_file_name(name))) {
            outcome = pf_host_library_open(path, &module, &error);
            if (outcome != pf_host_library_try_t::missing)
                break;
        }
    } catch (const std::bad_alloc&) {
        return PF_LIBRARY_MISSING;
    }
    if (host_error != nullptr)
        *host_error = error;
    if (outcome == pf_host_library_try_t::missing)
        return PF_LIBRARY_MISSING;
    if (outcome == pf_host_library_try_t::invalid)
        return PF_LIBRARY_INVALID;
    // The module is closed again if it cannot be registered, so a failed load holds nothing open.
    try {
        auto held = std::make_shared<Library>();
        held->module = module;
        *library = libraries.add(std::move(held));
    } catch (const std::bad_alloc&) {
        pf_host_library_close(module);
        return PF_LIBRARY_INVALID;
    }
    return PF_LIBRARY_OK;
}

pf_library_result_t pf_library_entry(pf_library_t library, const char* entry, void** address, int* host_error)
{
    if (host_error != nullptr)
        *host_error = 0;
    if (address != nullptr)
        *address = nullptr;
    auto held = libraries.find(library);
    if (held == nullptr)
        return PF_LIBRARY_NOT_OPEN;
    if (address == nullptr || entry == nullptr || entry[0] == '\0')
        return PF_LIBRARY_NO_ENTRY;
    int error = 0;
    *address = pf_host_library_entry(held->module, entry, &error);
    if (host_error != nullptr)
        *host_error = error;
    return *address == nullptr ? PF_LIBRARY_NO_ENTRY : PF_LIBRARY_OK;
}

// True only for a handle still in the table; dropping the table's Library closes the module once
// no other owner holds it.
bool pf_library_release(pf_library_t library) { return libraries.take(library) != nullptr; }

void pf_library_set_test_directory(const char* directory)
{
    std::lock_guard<std::mutex> hold(test_directory_lock);
    test_directory = directory == nullptr ? "" : directory;
}
