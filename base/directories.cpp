/*
 * Resolves three directories lazily, each into its own fixed DirCache buffer. An environment
 * variable wins; otherwise a derivation runs once, config building on install and ramps on config.
 * The result, possibly empty (null), is kept until u_forget_directories clears all three.
 * u_machine_file_name builds its name in a static buffer from a computer name read once.
 */
#include "base/directories.h"

#include <cstring>
#include <string>

#include "base/hooks.h"
#include "base/system_info.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace {

constexpr std::size_t path_max = 260;
constexpr std::size_t computer_name_max = 15;

struct DirCache {
    // One byte beyond path_max holds the terminating NUL, and store cuts longer values to path_max
    // characters.
    char text[path_max + 1] = {};
    bool computed = false;

    // Empty text means none. computed stays true, so an absent directory is not searched again.
    const char* result() const { return text[0] != '\0' ? text : nullptr; }
    void store(const std::string& value)
    {
        std::size_t n = value.size() < path_max ? value.size() : path_max;
        std::memcpy(text, value.data(), n);
        text[n] = '\0';
        computed = true;
    }
};

DirCache install_cache;
DirCache config_cache;
DirCache ramps_cache;

bool is_dir(const std::string& path) { return pf_file_type(path.c_str()) == PF_FILE_DIRECTORY; }

// The directory of a cache: the environment variable when it is set, else
// what derive stores.
template <typename Derive> const char* cached_dir(DirCache& cache, const char* variable, Derive derive)
{
    // computed, not the text, decides, so a null result is cached too.
    if (!cache.computed) {
        std::string value;
        if (pf_get_env(variable, value))
            cache.store(value);
        else
            derive(cache);
    }
    return cache.result();
}

} // namespace

const char* u_install_dir()
{
    return cached_dir(install_cache, "HV_INSTALL_DIR", [](DirCache& cache) {
        bool parent_taken = false;
        // The module path, which Windows gives lower-cased.
        cache.store(pf_install_dir_of(ntGetModulePath(), parent_taken));
        // The chosen directory is printed only when pf_install_dir_of reports parent_taken.
        if (parent_taken)
            gl_PrintHook("Install directory: %s\n", cache.text);
    });
}

const char* u_config_dir()
{
    return cached_dir(config_cache, "HV_CONFIG_DIR", [](DirCache& cache) {
        const char* install = u_install_dir();
        if (install == nullptr) {
            // Storing empty text marks the cache computed with no directory.
            cache.store({});
            return;
        }
        std::string cfg = pf_path_join(install, "cfg");
        // "cfg" is taken only when it exists as a directory.
        cache.store(is_dir(cfg) ? cfg : install);
    });
}

const char* u_ramps_dir()
{
    return cached_dir(ramps_cache, "HV_RAMPS_DIR", [](DirCache& cache) {
        const char* config = u_config_dir();
        if (config == nullptr) {
            cache.store({});
            return;
        }
        cache.store(pf_path_join(config, "ramps"));
        // A failed creation shows later, when a ramp file cannot be read.
        if (!is_dir(cache.text))
            pf_make_dir(cache.text);
    });
}

void u_forget_directories()
{
    // Default values clear both computed and text.
    install_cache = {};
    config_cache = {};
    ramps_cache = {};
}

const char* u_machine_file_name(int unit)
{
    // The name is read once and cut to 15 characters, so the name, '.', the digit and NUL fit in
    // the buffer. Example: "LAB-PC" with unit 2 gives "LAB-PC.2".
    static const std::string computer = pf_computer_name().substr(0, computer_name_max);
    static char name[computer_name_max + 3];
    std::memcpy(name, computer.data(), computer.size());
    name[computer.size()] = '.';
    // '0' + unit is a digit only for 0 to 9.
    name[computer.size() + 1] = static_cast<char>('0' + unit);
    name[computer.size() + 2] = '\0';
    return name;
}
