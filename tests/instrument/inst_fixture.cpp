/*
 * Sets up a simulated instrument in sysinfo[0] for each test and turns what it produced into text
 * the tests can compare. make builds the simulator, skips the test when the family is unsupported,
 * points HV_RAMPS_DIR at a ramps folder in the temporary directory and configures the record.
 * commands then reads the board's frames since its last call and names each one from the board's
 * command set. printed normalises time lines and the temporary path. TearDown closes links and
 * frees every sysinfo record before the simulator is destroyed.
 */
#include "tests/instrument/inst_fixture.h"

#include <ctime>
#include <filesystem>
#include <regex>

#include "base/directories.h"
#include "base/serial.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/light/temp_controller.h"
#include "instrument/light/wave_monitor.h"
#include "tests/instrument/board_fixture.h"
#include "tests/instrument/family_cal.h"

namespace pm_test {

namespace {

// A handle counts as open unless it is SIO_CLOSED or zero, so a zero-filled record is treated as
// having no links.
bool open_handle(sio_handle_t h) { return h != SIO_CLOSED && h != 0; }

} // namespace

void InstrumentTest::TearDown()
{
    // Every record in the sysinfo array is cleaned, not only si, and each record's links are
    // closed before sb_free_sysinfo releases it.
    for (sysinfo_t& s : sysinfo) {
        if (open_handle(s.wmLink))
            wm_comm_close(&s.wmLink);
        if (open_handle(s.tempLink))
            temp_comm_close(&s.tempLink);
        sb_free_sysinfo(&s);
    }
    reset_records();
    inst.reset();
}

void InstrumentTest::make(sim_family family, int system_type)
{
    // The previous simulator is destroyed before the new one is built, so two never exist at once.
    inst.reset();
    inst = std::make_unique<sim_instrument>(family, system_type);
    // GTEST_SKIP only returns from make; the calling test keeps running unless it checks
    // IsSkipped() itself.
    if (!inst->unsupported().empty())
        GTEST_SKIP() << inst->unsupported();
    sb_free_sysinfo(si);
    reset_records();
    // The simulator writes its scanner's ramps where the switch-on reads them.
    std::filesystem::create_directories(dir.path() / "ramps");
    // The variable is set only on the first make of a test, and the optional keeps it for the rest
    // of the fixture's life; u_forget_directories follows the change.
    if (!ramps_dir) {
        ramps_dir.emplace("HV_RAMPS_DIR", dir.file("ramps"));
        u_forget_directories();
    }
    // configure fills si from the simulator and the temporary directory; a nonzero result fails
    // the test at this point.
    ASSERT_EQ(inst->configure(si, dir.path().string()), 0);
    si->acqInfo.acqInitDone = 1;
    // Clearing the cursor makes the next commands() call start at the new board's first frame.
    seen_ = 0;
    print.clear();
}

std::vector<std::string> InstrumentTest::commands()
{
    std::vector<std::string> out;
    if (inst->board() == nullptr)
        return out;
    // Codes differ between command sets, so the set is taken from the board kind and each frame's
    // code byte is looked up in it.
    const int set = kx_set_of_board(inst->board_kind());
    // frames() returns the frames from seen_ on and moves seen_ past them, so each call yields
    // only new frames.
    for (const std::string& f : inst->board()->frames(seen_, &seen_)) {
        // The cast keeps codes above 127 positive so they compare equal to kx_cmd_code.
        const int code = static_cast<unsigned char>(f[1]);
        std::string name = "?";
        // There is no break: if two commands share a code, the last one wins, and a code with no
        // match stays "?".
        for (int cmd = 0; cmd < KX_N_CMDS; ++cmd)
            if (kx_cmd_code(set, static_cast<kx_cmd_t>(cmd)) == code)
                name = kx_cmd_base_name(static_cast<kx_cmd_t>(cmd));
        // [LEN][code][args][CHK]
        for (std::size_t a = 2; a + 1 < f.size(); ++a)
            name += " " + std::to_string(static_cast<unsigned char>(f[a]));
        out.push_back(name);
    }
    return out;
}

std::string InstrumentTest::printed()
{
    std::string text = print.text();
    // Matches " at ", a signed count of seconds, then the rest of the line including its newline.
    static const std::regex line(" at (-?[0-9]+) ([^\n]*\n)");
    std::string out;
    std::smatch m;
    while (std::regex_search(text, m, line)) {
        std::time_t t = static_cast<std::time_t>(std::stoll(m[1].str()));
        // The captured text keeps its newline, which ctime's output also ends with, so the whole
        // line is compared.
        EXPECT_EQ(m[2].str(), std::ctime(&t)) << "time line for " << m[1].str();
        out += m.prefix().str() + " at T\n";
        // The search continues in the rest of the text, so every time line is checked, not just
        // the first.
        text = m.suffix().str();
    }
    out += text;
    const std::string d = dir.path().string();
    // Each search resumes where the last replacement began, so every occurrence of the path
    // becomes DIR.
    for (std::size_t at = out.find(d); at != std::string::npos; at = out.find(d, at))
        out.replace(at, d.size(), "DIR");
    return out;
}

bool InstrumentTest::link_open() const { return open_handle(si->instrLink); }

} // namespace pm_test
