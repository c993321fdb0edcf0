// Every module that keeps process-wide state has its reset in the list that
// runs before each case: each module's state is dirtied, the list is run, and
// the module must be back where a fresh process starts.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "acquisition/acq_mgr.h"
#include "acquisition/fg_internal.h"
#include "base/clock.h"
#include "base/dir_search.h"
#include "base/directories.h"
#include "base/entry_table.h"
#include "base/file_stream.h"
#include "base/files.h"
#include "base/hooks.h"
#include "base/token_parse.h"
#include "config/sysinfo.h"
#include "data/matrix.h"
#include "data/parallel.h"
#include "data/zernike.h"
#include "data/zernike_internal.h"
#include "instrument/can/can_bus.h"
#include "instrument/can/can_dll.h"
#include "instrument/can/can_dmd.h"
#include "instrument/can/can_events.h"
#include "instrument/can/can_inst.h"
#include "instrument/can/sleep_mode.h"
#include "instrument/dev_cntrl.h"
#include "instrument/instr_seams.h"
#include "instrument/light/agc.h"
#include "instrument/ramp/pifoc.h"
#include "instrument/ramp/pifoc_internal.h"
#include "motion/drivers/mc_drivers.h"
#include "motion/drivers/pmac_comm.h"
#include "motion/drivers/pmac_driver.h"
#include "motion/drivers/pmac_open.h"
#include "motion/drivers/pmac_library.h"
#include "motion/drivers/vdx_driver.h"
#include "motion/mc_ccl.h"
#include "motion/mc_ops.h"
#include "motion/mc_seams.h"
#include "motion/mc_setup.h"
#include "motion/mc_zeros.h"
#include "motion/qtx_library.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/port_io.h"
#include "platform/process.h"
#include "platform/serial.h"
#include "platform/state_reset.h"
#include "platform/threads.h"
#include "position/pi_driver_seams.h"
#include "position/pi_stepnet.h"
#include "position/pi_usded2.h"
#include "sim/can_bus_client.h"
#include "sim/can_instrument.h"
#include "sim/memory_line.h"
#include "sim/motion_script.h"
#include "sim/port_io_model.h"
#include "sim/vdx_client.h"
#include "tests/support/env.h"
#include "tests/motion/pmac_fixture.h"
#include "tests/support/isolation.h"
#include "tests/support/records.h"
#include "tests/support/support.h"
#include "tool/options.h"

namespace {

// Whether a test's replacement of some entry outlived the reset.
bool has_replacement(const u_entry_table_t& table)
{
    // Scans all table.count entries and reports true as soon as one still holds a replacement.
    for (std::size_t i = 0; i < table.count; ++i)
        if (table.entries[i].replacement != nullptr)
            return true;
    return false;
}

// One entry for each module name; the first test requires every name from pf_state_modules to
// appear here.
struct ModuleCase {
    const char* module;
    // Leaves the module's state as a case could leave it.
    std::function<void(const pm_test::TempDir&)> dirty;
    // True when the module is as a fresh process has it.
    std::function<bool(const pm_test::TempDir&)> at_start;
    // The state is memory from the hooks: the reset must give it all back.
    bool hook_memory = false;
};

// Succeeds only when a file of the given size can be opened, fully written and closed; writing
// 4096 bytes fails while the 16-byte cap from the file size case is still in force.
bool writes(const std::string& path, std::size_t bytes)
{
    u_file_stream f(pf_fopen(path.c_str(), "wb"));
    if (f.get() == nullptr)
        return false;
    std::string data(bytes, 'x');
    bool written = std::fwrite(data.data(), 1, data.size(), f.get()) == data.size();
    return f.close() && written;
}

// Returns 1 whatever its argument; cases store it in hooks and entry tables so that finding it
// there after the reset shows the reset missed it.
int refuse(int) { return 1; }

// The event a fresh PMAC board with old firmware reports: an event read
// just after the same one is dropped by the repeat filter.
int pmac_first_event()
{
    // The simulated board must stay alive for as long as the connection opened below is in use.
    sim_pmac_client pmac;
    pmac_record_t r;
    // The global mc_ops gets the PMAC driver before any PMAC call is made through it.
    mc_fill_ops_pmac(&mc_ops);
    if (mc_open_comm_pmac(r.si.get(), "PMAC0", false, false) != 0)
        return -1;
    // The record is given firmware 1.5, which is the old firmware the comment above refers to.
    r.m.fw_major = 1;
    r.m.fw_minor = 5;
    // P995 is set to 2 on the simulated board. After a reset the event comes through as 2; if the
    // filter still remembers the earlier read, it drops the event as a repeat.
    pmac.set_var(0, 'P', 995, "2");
    // Both stay -1 if the driver reports nothing.
    int event = -1, argument = -1;
    mc_get_event_pmac(&r.m, &event, &argument);
    mc_close_comm_pmac(r.si.get(), &r.m);
    return event;
}

// Each call builds a fresh record with only axis 0 active on motor 1, so any queue state that
// survives is module state and not something held in the record.
mc_info_t pmac_joystick_record()
{
    mc_info_t m{};
    m.kind = MC_KIND_PMAC;
    m.axis[0].active = 1;
    m.axis[0].motor_num = 1;
    return m;
}

// A writable buffer shared by the token case: dirty parses from it, and at_start then passes
// nullptr, which must find no position left to continue from.
char tokens[] = "first second third";
// Kept at namespace scope because the PIFOC case's dirty and at_start must work on the same
// record.
sysinfo_t pifoc_record{};
// Carries the name returned by sim_serial_register from dirty to at_start, which expects that name
// to be unknown after the reset.
std::string line_name;

// Built anew on each call. Each dirty leaves its module as a case might, and each at_start returns
// true only for the values a fresh process has.
std::vector<ModuleCase> module_cases()
{
    return {
        {"virtual clock", [](auto&) { pf_virtual_clock_start(5); },
         [](auto&) { return !pf_virtual_clock_active(); }},
        {"file size cap", [](auto&) { pf_limit_file_size(16); },
         [](const pm_test::TempDir& dir) { return writes(dir.file("big"), 4096); }},
        {"timers",
         [](auto&) {
             // Starting the timer moves its origin off the never-started value, which at_start
             // detects as an elapsed time of under 1e9 seconds.
             u_timer_start();
             u_perf_diff_usec(0, 1); // caches the host counter's frequency
         },
         [](auto&) {
             // A timer never started counts from 1970.
             bool timer_fresh = u_timer_elapsed() > 1e9;
             // With the virtual clock in place, a difference of 1000000 counts is expected to come
             // out as exactly 1000000 microseconds, which holds only if the frequency cached in
             // dirty was dropped.
             pm_test::VirtualClock clock;
             return timer_fresh && u_perf_diff_usec(0, 1000000) == 1000000;
         }},
        {"directory search",
         [](const pm_test::TempDir& dir) {
             // Two matching files leave a search with a match still pending; at_start's nullptr
             // call asks for the next match and must get none.
             dir.write("a.cal", "");
             dir.write("b.cal", "");
             ntFindNextFile(dir.file("*.cal").c_str());
         },
         [](auto&) { return ntFindNextFile(nullptr) == nullptr; }},
        {"directories",
         [](const pm_test::TempDir& dir) {
             // The install directory is read once with "old" and then the variable changes, so
             // "new" is returned only if the reset dropped the first answer.
             pm_test::set_env("HV_INSTALL_DIR", dir.file("old").c_str());
             u_install_dir();
             pm_test::set_env("HV_INSTALL_DIR", dir.file("new").c_str());
         },
         [](const pm_test::TempDir& dir) {
             const char* install = u_install_dir();
             return install != nullptr && install == dir.file("new");
         }},
        {"found file name",
         [](const pm_test::TempDir& dir) {
             // found is never freed here. The case is marked hook_memory, so the reset itself must
             // release it, and no at_start check follows.
             char* found = nullptr;
             u_find_file(dir.write("sys.cal", "").c_str(), &found);
         },
         nullptr, true},
        {"hooks",
         [](auto&) {
             // All five hooks are moved away from the values at_start requires, the defaults a
             // fresh process has.
             gl_PrintHook = u_print_none;
             gl_PrintHook2 = u_print_stdout;
             gl_HostHooks.abort_check = refuse;
             gl_MallocHook = [](std::size_t size) { return std::malloc(size); };
             gl_FreeHook = [](void* block) { std::free(block); };
         },
         [](auto&) {
             return gl_PrintHook == u_print_stderr && gl_PrintHook2 == u_print_none &&
                    gl_HostHooks.abort_check == hook_default_abort && gl_MallocHook == pf_memory_alloc &&
                    gl_FreeHook == std::free;
         }},
        {"token position",
         [](auto&) {
             // Parsing the shared buffer leaves the parser part-way through it.
             char message[U_PARSE_MSG_SIZE];
             char word[16];
             u_parse_string(tokens, nullptr, "word", 8, message, word);
         },
         [](auto&) {
             char message[U_PARSE_MSG_SIZE];
             char word[16] = "";
             return !u_parse_string(nullptr, nullptr, "word", 8, message, word);
         }},
        {"Parallel thread count", [](auto&) { par_set_threads(3); },
         [](auto&) { return par_threads_for(1, 1000) == 1; }},
        {"Zernike kernel choice", [](auto&) { zn_use_kernel(ZN_KERNEL_PLAIN); },
         [](auto&) { return zn_kernel_in_use() == ZN_KERNEL_AUTO; }},
        {"Zernike power table",
         [](auto&) {
             // Offsets of some 40000 pixels take more than the fixed table.
             pm_test::PhaseMap map({10000, 0, 16, 8}, 0);
             // Together with the far-off centre and huge radius, the 16 terms send pixel offsets
             // past the fixed power table, so an allocated table is kept; the case is marked
             // hook_memory.
             zn_coefs_t r = {};
             r.nterms = 16;
             r.coef[0] = 1;
             r.center_x = -30000;
             r.radius2 = 2000000000;
             zn_synth(map.get(), &r, false);
         },
         nullptr, true},
        {"tool options", [](auto&) { opt_verbose = true; }, [](auto&) { return !opt_verbose; }},
        {"port-I/O models", [](auto&) { sim_port_io_register(7, std::make_shared<sim_port_io_model>()); },
         [](auto&) { return sim_port_io_provider(7) == nullptr; }},
        {"port-I/O provider", [](auto&) { pf_port_io_set_provider(sim_port_io_provider); },
         [](auto&) { return pf_port_io_provider() == nullptr; }},
        {"acquisition manager",
         [](auto&) {
             // Each of the four pieces of state is changed from the value at_start checks: a cache
             // of -1, onboard_proc 0, the name "VdAcq.dll" and an unbound table.
             acq_set_fg_layer([](sysinfo_t*, int, int, int) -> err_code_t { return 0; }, nullptr);
             kx_sync_cache = 3;
             onboard_proc = 1;
             vd_acq_library.library_name = "Other.dll";
         },
         [](auto&) {
             return kx_sync_cache == -1 && onboard_proc == 0 && pl_copy_fb_mutex == 0 &&
                    std::string(vd_acq_library.library_name) == "VdAcq.dll" &&
                    !u_entry_is_bound(&vd_acq_library);
         }},
        {"frame-grabber layer",
         [](auto&) {
             // The start request is remembered by the layer, and at_start requires the remembered
             // block to be all zero again.
             const wn_window_t aoi{1, 2, 3, 4};
             pl_internal::start_frames(ACQ_START_GRAB, 5, 6, &aoi);
         },
         [](auto&) {
             acq_start_t block = pl_internal::last_start();
             return block.request == 0 && block.count == 0 && block.aoiWidth == 0;
         }},
        {"serial provider", [](auto&) { pf_serial_set_provider(sim_serial_provider); },
         [](auto&) { return pf_serial_provider() == nullptr; }},
        {"serial lines", [](auto&) { line_name = sim_serial_register(std::make_shared<sim_memory_line>()); },
         [](auto&) { return sim_serial_provider(line_name.c_str()) == nullptr; }},
        {"entry resolver",
         [](auto&) { u_entry_set_resolver([](pf_library_t, const char*) -> void* { return nullptr; }); },
         [](auto&) { return u_entry_resolver() == nullptr; }},
        {"motion wrapper entry points",
         [](auto&) {
             // The simulated client lives through the library load; the replaced entry and the
             // loaded library must both be gone after the reset.
             sim_vdx_client vdx;
             mc_qtx_replace_entry("GetStatus_QTX", u_entry_address(refuse));
             mc_qtx_load_library();
         },
         [](auto&) {
             const u_entry_table_t& table = mc_qtx_entry_table();
             return !u_entry_is_bound(&table) && !has_replacement(table) &&
                    mc_qtx_entry_points.InitQuorantix == nullptr;
         }},
        {"PMAC boards", [](auto&) { mc_pmac_devices[1] = {2, 1, 3, 0}; },
         [](auto&) {
             // Every slot, not just slot 1 that dirty filled, must be back to board -1 and an open
             // count of 0.
             for (const mc_pmac_device_t& d : mc_pmac_devices)
                 if (d.board != -1 || d.open_count != 0)
                     return false;
             return true;
         }},
        {"PMAC library",
         [](auto&) { mc_pmac_replace_entry("PmacGetVariableLong", u_entry_address(refuse)); },
         [](auto&) { return !has_replacement(mc_pmac_entry_table()) && !mc_pmac_library_loaded(); }},
        {"PMAC event filter", [](auto&) { pmac_first_event(); }, [](auto&) { return pmac_first_event() == 2; }},
        {"PMAC joystick queue",
         [](auto&) {
             // Turning queueing on leaves the queue in use. At_start then runs an execute on an
             // empty queue, which succeeds without any board.
             mc_info_t m = pmac_joystick_record();
             mc_queue_joystick_pmac(&m, 0, MC_JOY_QUEUE_ON);
         },
         // An empty queue executes without a word to the (absent) board.
         [](auto&) {
             mc_info_t m = pmac_joystick_record();
             return mc_queue_joystick_pmac(&m, 0, MC_JOY_QUEUE_EXECUTE) == 0;
         }},
        {"position report time", [](auto&) { mc_note_pos_report_on(); },
         [](auto&) { return mc_pos_report_on_time() == -std::numeric_limits<double>::infinity(); }},
        {"VDX driver",
         [](auto&) {
             // The thread-start seam is swapped, and the reset must clear it back to nullptr.
             mc_vdx_set_thread_start([](pf_thread_t*, pf_thread_entry_t, void*, std::size_t, const char*,
                                        unsigned) { return false; });
         },
         [](auto&) { return mc_vdx_thread_start() == nullptr; }},
        {"motion driver table",
         [](auto&) {
             // Dirty replaces the SARNO fill with one whose kind is 9 and selects it. At_start
             // requires mc_ops to equal the defaults byte for byte, and a fresh selection to
             // report SARNO's own kind, so the replaced fill must be gone.
             static mc_info_t m{};
             mc_set_driver_fill(MC_KIND_SARNO, [](mc_ops_t* ops) { ops->mc_get_kind = [] { return 9; }; });
             mc_select_driver(nullptr, &m, "COM1");
         },
         [](auto&) {
             static mc_info_t m{};
             bool fresh = std::memcmp(&mc_ops, &mc_default_ops(), sizeof mc_ops) == 0;
             mc_select_driver(nullptr, &m, "COM1");
             fresh = fresh && mc_ops.mc_get_kind() == MC_KIND_SARNO;
             // The check undoes its own selection so that it leaves mc_ops as it found it.
             mc_reset_driver(nullptr, &m);
             return fresh;
         }},
        {"motion seams",
         [](auto&) {
             // The seam is pointed away from its default, mc_ccl_set_home_ok.
             gl_McSeams.ccl_set_home_ok = [](mc_info_t*, std::uint16_t, std::uint8_t) -> err_code_t { return 0; };
         },
         [](auto&) { return gl_McSeams.ccl_set_home_ok == &mc_ccl_set_home_ok; }},
        {"motion set-up seams",
         [](auto&) { gl_McSetupSeams.set_focus_zero = [](mc_info_t*) -> err_code_t { return 0; }; },
         [](auto&) { return gl_McSetupSeams.set_focus_zero == &mc_set_focus_zero; }},
        {"scripted motion driver",
         [](auto&) {
             // The scripted driver is installed with call 5 set to fail and a call is made through
             // it, so its log, state and call counts all hold something that at_start requires to
             // be empty.
             static mc_info_t m{};
             sim_mc_install();
             sim_mc_fail_call(5, 0, ERR_MC_COMM);
             mc_select_driver(nullptr, &m, "COM1");
             mc_ops.mc_enable_fkey(&m);
         },
         [](auto&) {
             return sim_mc_calls().empty() && sim_mc_state().kind == MC_KIND_NONE && sim_mc_count(5) == 0;
         }},
        {"CAN bridge library",
         [](auto&) {
             // Both binding the bridge library and replacing one of its entries must be undone.
             can_dll_bind();
             u_entry_replace(can_dll_table(), "CAN_Connect",
                             u_entry_address(+[](std::uint32_t) { return 1; }));
         },
         [](auto&) { return !can_dll_is_bound() && !has_replacement(*can_dll_table()); }},
        {"instrument seams",
         [](auto&) { gl_InstrSeams.dev_remove_device = [](std::intptr_t) -> err_code_t { return 0; }; },
         [](auto&) { return gl_InstrSeams.dev_remove_device == nullptr; }},
        {"device event multiplexer",
         [](auto&) {
             // Adding a device goes through the multiplexer; afterwards the device must be
             // unknown, the add seam null and no thread left running.
             dev_init_cntrl(0);
             dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, nullptr);
         },
         [](auto&) {
             return !dev_is_device(DEV_CAN_HANDLE) && gl_InstrSeams.dev_add_device == nullptr &&
                    pf_threads_running().empty();
         }},
        {"sleep mode",
         [](auto&) {
             // Static, so the record stays valid after dirty returns for anything that kept a
             // pointer to it.
             static sysinfo_t si{};
             si.instrBdType = INSTR_BD_CAN;
             si.systemType = 23;
             si.sleepTimeout = 60;
             sleep_mode_start(&si);
         },
         [](auto&) { return pf_threads_running().empty() && can_sleep_reset_event() == 0; }},
        {"CAN sleep-timer reset event", [](auto&) { can_set_sleep_reset_event(42); },
         [](auto&) { return can_sleep_reset_event() == 0; }},
        {"CAN instrument switch-on",
         [](auto&) {
             // Left on: connected, with the ND wheel's event.
             pm_test::VirtualClock clock;
             // The switch-on is left in place without a matching switch-off, so the connection and
             // the ND wheel's event are left behind.
             pm_test::PrintCapture print;
             sim_can_bus bus;
             sim_can_instrument instrument(bus, SYS_TYPE_KLVCAN);
             sysinfo_t si{};
             sys_start_record(&si);
             instrument.fill_record(&si);
             si.sleepTimeout = 0;
             can_inst_on(&si);
             can_free_info(&si);
         },
         [](auto&) {
             pm_test::PrintCapture print;
             sim_can_bus bus;
             sysinfo_t si{};
             sys_start_record(&si);
             si.instrBdType = INSTR_BD_CAN;
             si.systemType = SYS_TYPE_KLVCAN;
             // On a fresh process switch-off has nothing to take down, so the bus log must stay
             // empty.
             can_inst_off(&si);
             pf_event_t ndw = 0;
             // Opening the named event succeeds only if it still exists.
             const bool ndw_event = pf_event_open(&ndw, CAN_NDWHEEL_STOPPED_NAME);
             if (ndw_event)
                 pf_event_close(ndw);
             // Nothing to take down: the library sees no call.
             return !ndw_event && bus.common().log().empty();
         }},
        {"gain control",
         [](auto&) {
             // A record with no camera mode: the thread ends at its set-up,
             // and its handle stays until it is stopped.
             static sysinfo_t si{};
             // The agc thread is started on a record with no camera mode set.
             can_agc_init();
             can_agc_start_thread(&si);
         },
         [](auto&) {
             return !can_agc_is_running() && can_agc_get_mode() == 0 && pf_threads_running().empty();
         }},
        {"CAN event queues",
         [](auto&) {
             // An event is queued, the last zoom code is changed and a passthrough frame is fed
             // in, so the queue and both values hold state at_start must not find.
             can_event_t tick{};
             can_post_event(&tick);
             can_set_last_zoom_code(3);
             can_pdo_passthrough_callback(0x2C0, 0, nullptr);
         },
         [](auto&) {
             can_event_t event{};
             return !can_take_event(&event) && can_last_zoom_code() == 255 && !can_process_events(nullptr);
         }},
        {"PIFOC start-up",
         [](auto&) {
             // Static, so pifoc_record's pointer to it stays valid after dirty returns.
             static pifoc_info_t info{};
             pifoc_record.pifocInfo = &info;
             pifoc_record.instrSwVersion2 = 1;
             yq_update_pifoc_leakage(&pifoc_record, true);
             gl_PifocCook = gl_PifocDeglitch = 0;
             gl_PifocLogLimit = 5;
             gl_InstrSeams.yq_log_pifoc_diagnostic = yq_log_pifoc_diagnostic;
         },
         [](auto&) {
             // The defaults a fresh process has are 1 for cook and deglitch, 1000000 for the log
             // limit, and no diagnostic seam.
             return !yq_pifoc_run(&pifoc_record).pending && gl_PifocCook == 1 && gl_PifocDeglitch == 1 &&
                    gl_PifocLogLimit == 1000000 && gl_InstrSeams.yq_log_pifoc_diagnostic == nullptr;
         }},
        {"position drivers",
         [](auto&) { pi_drivers.stepnet.open = [](sysinfo_t*) { return err_code_t{0}; }; },
         [](auto&) { return pi_drivers.stepnet.open == pi_stepnet_open; }},
        {"USDED2 encoder library",
         [](auto&) {
             // Loading the encoder library for a USDED2 record must be undone, leaving it
             // unloaded.
             sysinfo_t si{};
             si.posInstrType = POSINSTR_USDED2;
             usded2_load_lib(&si);
         },
         [](auto&) { return !usded2_lib_loaded(); }},
    };
}

TEST(ModuleState, EveryRegisteredModuleHasACase)
{
    // Only one direction is checked: each registered module needs a case, but a case whose name is
    // not registered is not flagged.
    std::set<std::string> covered;
    for (const ModuleCase& c : module_cases())
        covered.insert(c.module);
    for (const std::string& module : pf_state_modules())
        EXPECT_TRUE(covered.count(module) != 0) << module << " has no case in module_cases()";
}

TEST(ModuleState, TheListPutsEveryModuleBackToItsStart)
{
    // The install directory variable stays blank for the whole loop and is restored when the test
    // ends.
    pm_test::ScopedEnv install("HV_INSTALL_DIR", "");
    for (const ModuleCase& c : module_cases()) {
        SCOPED_TRACE(c.module);
        // Each case gets a fresh directory, so files from one case cannot satisfy the next.
        pm_test::TempDir dir;
        if (c.hook_memory) {
            // The allocator counts blocks live from here on. Dirty must leave at least one,
            // otherwise the case proves nothing, and the reset must bring the count to zero.
            pm_test::CountingAllocator allocator;
            c.dirty(dir);
            EXPECT_GT(allocator.live_blocks(), 0) << "the case keeps no memory";
            pm_test::reset_module_state();
            EXPECT_EQ(allocator.live_blocks(), 0);
        } else {
            c.dirty(dir);
            pm_test::reset_module_state();
        }
        // Cases without at_start are judged only by the memory check above.
        if (c.at_start) {
            EXPECT_TRUE(c.at_start(dir));
        }
        // A second reset undoes anything at_start itself changed, such as a driver selection or a
        // PMAC event read, before the next case.
        pm_test::reset_module_state();
    }
}

// The two cases run in this order in one process when a program is one
// process; the second sees what the first left only if nothing reset it.
TEST(ModuleState, ACaseLeavesStateBehind) { opt_verbose = true; }

// Passes only if opt_verbose, set by the case before, was reset between the two cases.
TEST(ModuleState, TheNextCaseStartsAfresh) { EXPECT_FALSE(opt_verbose); }

} // namespace
