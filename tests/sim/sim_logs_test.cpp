// The simulators' logs fed far past their bound: the newest entries that
// each keeps, and what its own clear leaves.
#include <cstdint>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "motion/mc_ops.h"
#include "sim/bounded_log.h"
#include "sim/hbdmi_board_model.h"
#include "sim/motion_script.h"
#include "sim/pardo_board_model.h"
#include "sim/port_io_model.h"

namespace {

enum : std::int32_t { PORT_READ_8 = 1, PORT_READ_32 = 3, PORT_WRITE_32 = 6 };

// One request to a port-I/O model as the driver receives it; 0 or the
// host's error number. A read's value goes to *read.
int port_request(sim_port_io_model& model, std::int32_t operation, std::int32_t port, std::int32_t value = 0,
                 std::int32_t* read = nullptr)
{
    sim_port_io_record_t record{operation, port, value}, answer{};
    std::size_t returned = 0;
    int err =
        model.request(sim_port_io_control_code, &record, sizeof record, &answer, sizeof answer, &returned);
    if (read != nullptr)
        *read = answer.value;
    return err;
}

std::int32_t port_value(sim_port_io_model& model, std::int32_t operation, std::int32_t port)
{
    std::int32_t value = -1;
    EXPECT_EQ(port_request(model, operation, port, 0, &value), 0);
    return value;
}

// A log that grows by an entry that carries its number n with each feed.
struct NumberedLog {
    const char* name;
    // What one entry costs the log.
    std::size_t entry_cost;
    std::function<void(std::uint32_t n)> feed;
    // The numbers of the entries kept, oldest first.
    std::function<std::vector<std::uint32_t>()> kept;
    // Clears the log alone, `fed` entries after the scenario was set, and
    // checks that the scenario still answers and that the log then holds
    // only what that check logged.
    std::function<void(std::uint32_t fed)> clear_and_check;
};

// Three times the entries that the bound holds, and a few.
std::uint32_t past_the_bound(std::size_t entry_cost)
{
    return static_cast<std::uint32_t>(3 * (sim_log_bound_bytes / entry_cost) + 7);
}

template <class Entry, class Number>
std::vector<std::uint32_t> numbers_of(const std::vector<Entry>& entries, Number number)
{
    std::vector<std::uint32_t> out;
    for (const Entry& e : entries)
        out.push_back(static_cast<std::uint32_t>(number(e)));
    return out;
}

TEST(SimulatorLogs, EachKeepsTheNewestEntriesOfItsBoundAndItsClearKeepsTheScenario)
{
    // Port I/O: a register's value; the entries are writes to another port.
    sim_port_io_model model;
    model.set_register(0x300, 0x5A);
    // Pardo: its identity and reads of its board type that fail; the
    // entries are writes to the light-level port.
    sim_pardo_board pardo;
    pardo.set_board(INSTR_BD_PARDO, 0x21);
    pardo.fail_port(13, false);
    // HBDMI: channel 1's position, reads of channel 2's status that fail,
    // and a set-up word written long before the newest part of the log; the
    // entries are writes of the control register.
    sim_hbdmi_board hbdmi;
    hbdmi.set_position(1, 6400);
    hbdmi.fail_port(2, false);
    ASSERT_EQ(port_request(hbdmi, PORT_WRITE_32, 28, 448), 0);
    // The motion driver: axis 7's counts, and a failure of the move that
    // comes second after the feed; the entries are moves to their number.
    sim_mc_install();
    mc_info_t m{};
    m.handle = -1;
    for (int i = 0; i < MC_N_AXES; ++i)
        m.axis[i].active = 1;
    ASSERT_EQ(mc_select_driver(nullptr, &m, "PMAC0"), 0);
    sim_mc_set_counts(7, -40);
    const std::size_t move_cost = sim_log_cost(sim_mc_call_t{11, 0, 1.0, 0, {}});
    sim_mc_fail_call(11, static_cast<int>(past_the_bound(move_cost)) + 2, ERR_MC_RANGE);

    const NumberedLog logs[] = {
        {"port-I/O requests", sim_log_cost(sim_port_io_record_t{}),
         [&](std::uint32_t n) { EXPECT_EQ(port_request(model, PORT_WRITE_32, 0x304, std::int32_t(n)), 0); },
         [&] { return numbers_of(model.requests(), [](const sim_port_io_record_t& r) { return r.value; }); },
         [&](std::uint32_t) {
             model.refuse_requests(PF_ERR_IO);
             model.clear_requests();
             EXPECT_TRUE(model.requests().empty());
             EXPECT_NE(port_request(model, PORT_READ_8, 0x300), 0);
             model.accept_requests();
             EXPECT_EQ(port_value(model, PORT_READ_8, 0x300), 0x5A);
             EXPECT_EQ(model.requests().size(), 2u);
         }},
        {"Pardo accesses", sim_log_cost(sim_pardo_access_t{}),
         [&](std::uint32_t n) { EXPECT_EQ(port_request(pardo, PORT_WRITE_32, 2, std::int32_t(n)), 0); },
         [&] { return numbers_of(pardo.accesses(), [](const sim_pardo_access_t& a) { return a.value; }); },
         [&](std::uint32_t fed) {
             pardo.clear_accesses();
             EXPECT_TRUE(pardo.accesses().empty());
             EXPECT_EQ(pardo.written(2), static_cast<std::uint8_t>(fed - 1));
             EXPECT_EQ(port_value(pardo, PORT_READ_8, 12), 0x21);
             EXPECT_NE(port_request(pardo, PORT_READ_8, 13), 0);
             EXPECT_EQ(pardo.accesses().size(), 2u);
         }},
        {"HBDMI accesses", sim_log_cost(sim_hbdmi_access_t{}),
         [&](std::uint32_t n) { EXPECT_EQ(port_request(hbdmi, PORT_WRITE_32, 0, std::int32_t(n)), 0); },
         [&] { return numbers_of(hbdmi.accesses(), [](const sim_hbdmi_access_t& a) { return a.value; }); },
         [&](std::uint32_t fed) {
             hbdmi.clear_accesses();
             EXPECT_TRUE(hbdmi.accesses().empty());
             EXPECT_EQ(hbdmi.written(0, 4), fed - 1);
             EXPECT_EQ(hbdmi.written(28, 4), 448u);
             EXPECT_EQ(port_value(hbdmi, PORT_READ_32, 4), 6400);
             EXPECT_NE(port_request(hbdmi, PORT_READ_8, 2), 0);
             EXPECT_EQ(hbdmi.accesses().size(), 2u);
         }},
        {"scripted motion driver's calls", move_cost,
         [&](std::uint32_t n) { EXPECT_EQ(mc_ops.mc_move(&m, 0, static_cast<float>(n)), 0); },
         [&] { return numbers_of(sim_mc_calls(), [](const sim_mc_call_t& c) { return c.value; }); },
         [&](std::uint32_t fed) {
             // Counted apart from the log, whatever it dropped.
             EXPECT_EQ(sim_mc_count(11), static_cast<int>(fed));
             sim_mc_clear_log();
             EXPECT_TRUE(sim_mc_calls().empty());
             EXPECT_EQ(sim_mc_count(11), 0);
             std::int32_t counts = 0;
             EXPECT_EQ(mc_ops.mc_get_ipos(&m, 7, &counts), 0);
             EXPECT_EQ(counts, -40);
             EXPECT_EQ(mc_ops.mc_move(&m, 1, 1.0f), 0);
             EXPECT_EQ(mc_ops.mc_move(&m, 1, 2.0f), ERR_MC_RANGE);
             EXPECT_EQ(sim_mc_calls().size(), 3u);
         }},
    };
    for (const NumberedLog& log : logs) {
        SCOPED_TRACE(log.name);
        const std::uint32_t fed = past_the_bound(log.entry_cost);
        for (std::uint32_t n = 0; n < fed; ++n)
            log.feed(n);
        const std::size_t holds = sim_log_bound_bytes / log.entry_cost;
        std::vector<std::uint32_t> newest(holds);
        std::iota(newest.begin(), newest.end(), static_cast<std::uint32_t>(fed - holds));
        EXPECT_EQ(log.kept(), newest);
        log.clear_and_check(fed);
    }
}

} // namespace
