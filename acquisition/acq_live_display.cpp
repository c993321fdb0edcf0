// The live-display binding of the frame-grabber module that the
// acquisition library's INI file names.
#include <iterator>
#include <string>

#include "acquisition/acq_mgr.h"
#include "base/hooks.h"
#include "platform/paths.h"

namespace {

constexpr std::size_t VD_LD_NAME_SIZE = 256;

u_entry_t vd_ld_entries[VD_LD_ENTRY_COUNT] = {
    {"SetLDNFringes", true}, {"SetLDPhaseRes", true}, {"SetLDVornScale", true},
    {"SetLDMinArea", true},  {"RunLDCommand", true},
};

// Configuration chooses the module but not where code is loaded from: a
// name with a directory or drive part is refused, so the library service
// looks for it in the program's own directory only.
bool plain_module_name(const char* name)
{
    if (*name == '\0' || pf_path_drive_length(name) != 0 || pf_path_root_length(name) != 0)
        return false;
    for (const char* c = name; *c != '\0'; ++c)
        if (pf_is_path_separator(*c) || *c == '/' || *c == '\\')
            return false;
    return true;
}

} // namespace

u_entry_table_t vd_ld_library = {"lumicapt.dll", vd_ld_entries, std::size(vd_ld_entries)};

err_code_t vd_ld_init()
{
    static char module[VD_LD_NAME_SIZE];
    vd_ld_done();
    acq_ini_string(acq_ini_path("VdAcq.ini").c_str(), "ACQDEVICE1", "MODULE", "lumicapt.dll", module,
                   sizeof module);
    if (!plain_module_name(module)) {
        u_print_time_msg("%s: unable to access frame grabber DLL", "vd_ld_init");
        return ERR_ACQ_INVALID_DLL;
    }
    vd_ld_library.library_name = module;
    if (u_entry_bind(&vd_ld_library) != U_BIND_OK) {
        u_print_time_msg("%s: unable to access frame grabber DLL", "vd_ld_init");
        return ERR_ACQ_INVALID_DLL;
    }
    return 0;
}

void vd_ld_done()
{
    if (u_entry_is_bound(&vd_ld_library))
        u_entry_release(&vd_ld_library);
}
