// The simulators' logs fed far past their bound: the newest entries that
// each keeps, what its own clear leaves, and the heap that each holds,
// counted by the program's own operator new (tests/sim/live_heap.cpp); and a
// long run of a simulated Pardo instrument, whose memory stays flat once its
// logs have filled.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/directories.h"
#include "base/entry_table.h"
#include "base/serial.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/board/pardo.h"
#include "instrument/can/can_dll.h"
#include "instrument/inst_facade.h"
#include "motion/mc_ops.h"
#include "sim/bounded_log.h"
#include "sim/can_bus_client.h"
#include "sim/hbdmi_board_model.h"
#include "sim/instrument_board_sim.h"
#include "sim/instrument_sim.h"
#include "sim/motion_script.h"
#include "sim/pardo_board_model.h"
#include "sim/port_io_model.h"
#include "sim/sarno_sim.h"
#include "sim/serial_device.h"
#include "sim/serial_line.h"
#include "sim/stand_in.h"
#include "sim/stand_in_client.h"
#include "tests/sim/live_heap.h"
#include "tests/support/env.h"
#include "tests/support/support.h"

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

template <class Entries, class Number>
std::vector<std::uint32_t> numbers_of(const Entries& entries, Number number)
{
    std::vector<std::uint32_t> out;
    for (const auto& e : entries)
        out.push_back(static_cast<std::uint32_t>(number(e)));
    return out;
}

// The library's side of an in-memory line to a simulated device that answers
// every frame. Frames go in batches of a few kilobytes, each written at once,
// and the answers to a batch, whose length the sender knows, are read whole
// before the next goes, so that neither side of the line holds more than a
// batch; a device has done with a frame once its answer is read.
class DeviceLink {
  public:
    DeviceLink()
    {
        EXPECT_EQ(sio_open(line.port_name().c_str(), &port_), 0);
        EXPECT_EQ(sio_init(port_, nullptr, 0), 0);
    }
    ~DeviceLink()
    {
        if (port_ != SIO_CLOSED)
            sio_close(&port_);
        line.stop();
    }
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // Sends a frame whose answer is `answer` bytes long.
    void send(std::string_view frame, std::size_t answer)
    {
        batch_.append(frame);
        owed_ += answer;
        if (batch_.size() >= 4096)
            settle();
    }
    // Sends what is left of the batch and reads the answers to all the frames.
    void settle()
    {
        write(batch_);
        batch_.clear();
        EXPECT_EQ(read(owed_).size(), owed_);
        owed_ = 0;
    }
    // The answer to a frame, `answer` bytes long, after those to the frames
    // before it.
    std::string ask(std::string_view frame, std::size_t answer)
    {
        settle();
        write(frame);
        return read(answer);
    }

    sim_serial_line line{sim_line_kind::in_memory};

  private:
    void write(std::string_view bytes)
    {
        if (!bytes.empty()) {
            EXPECT_EQ(sio_send_data(port_, bytes.data(), bytes.size(), nullptr), 0);
        }
    }
    std::string read(std::size_t n)
    {
        std::string bytes(n, '\0');
        std::size_t got = 0;
        if (n > 0) {
            EXPECT_EQ(sio_read_data(port_, bytes.data(), n, &got), 0);
        }
        bytes.resize(got);
        return bytes;
    }

    sio_handle_t port_ = SIO_CLOSED;
    std::string batch_;
    std::size_t owed_ = 0;
};

// The Sarno controller on the far side of a link; it goes first, and stops
// the line as it goes.
struct SarnoOnLink {
    DeviceLink link;
    sim_sarno_controller sim{link.line};
};

// The Sarno controller's acknowledgement and refusal: a control character
// and its checksum.
const std::string sarno_ack = sim_sarno_controller::line("\x06");
const std::string sarno_nak = sim_sarno_controller::line("\x15");

// A line of a command that the Sarno controller only acknowledges, carrying
// its number; an odd one has a wrong checksum, which the controller refuses
// and logs all the same.
std::string numbered_sarno_line(std::uint32_t n)
{
    std::string line = sim_sarno_controller::line("LG " + std::to_string(n));
    if (n % 2 == 1)
        line[line.size() - 2] ^= 1;
    return line;
}

// A YQKL board on the far side of a link, which goes first and stops the
// line before the board goes.
struct BoardOnLink {
    // A request frame, and the length of the board's answer to it.
    struct Request {
        std::string frame;
        std::size_t answer;
    };

    BoardOnLink() { board.attach(link.line); }
    Request request(int cmd, const std::vector<std::uint8_t>& args,
                    std::size_t answer = sim_instrument_board::ack().size()) const
    {
        return {sim_instrument_board::frame(static_cast<std::uint8_t>(board.code(cmd)), args), answer};
    }
    // A load of a ramp into a slot, with a number in its header.
    Request load(std::uint8_t slot, std::uint8_t id, std::uint32_t number) const
    {
        return request(KX_CMD_RAMP_LOAD,
                       {slot, id, static_cast<std::uint8_t>(number >> 24),
                        static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 8),
                        static_cast<std::uint8_t>(number), 0, 0, 0, 0, 0, 0, 0});
    }
    // A block of samples for the load under way, answered by a status byte.
    Request samples(const std::vector<std::uint16_t>& samples) const
    {
        const auto n = static_cast<std::uint16_t>(samples.size());
        Request r =
            request(KX_CMD_RAMP_DATA, {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)},
                    sim_instrument_board::frame(0, {0}).size());
        unsigned sum = 0;
        for (std::uint16_t v : samples)
            for (const auto b : {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}) {
                r.frame += static_cast<char>(b);
                sum += b;
            }
        r.frame += static_cast<char>(sum);
        return r;
    }
    Request level(std::uint16_t value) const
    {
        return request(KX_CMD_PIFOC_LEVEL,
                       {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)});
    }
    void send(const Request& r) { link.send(r.frame, r.answer); }

    sim_instrument_board board{INSTR_BD_YQKL};
    DeviceLink link;
};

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
    // The Sarno controller: axis 3's counts; the entries are lines that carry
    // their number.
    SarnoOnLink sarno;
    sim_sarno_controller::Axis axis_3;
    axis_3.counts = -40;
    sarno.sim.set_axis(3, axis_3);
    // The board: a load into slot 3 and a PIFOC level long before the newest
    // part of their logs, its software version and a refusal of the next
    // query of it; the entries are loads into slot 5 with their number in
    // their header, and levels that are their number (in 16 bits).
    BoardOnLink board;
    board.send(board.load(3, 7, 0));
    board.send(board.level(1234));
    board.link.settle();
    board.board.update([](sim_instrument_board::State& s) { s.sw_version = 21; });
    board.board.fault(KX_CMD_SW_VERSION, sim_board_fault::nak);
    const std::size_t levels_before = board.board.state().pifoc_levels.next();
    sim_instrument_board::RampLoad header_only;
    header_only.header.assign(13, 0);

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
        {"Sarno controller's frames", sim_log_cost(numbered_sarno_line(0)),
         [&](std::uint32_t n) { sarno.link.send(numbered_sarno_line(n), sarno_ack.size()); },
         [&] {
             sarno.link.settle();
             return numbers_of(sarno.sim.frames(),
                               [](const std::string& f) { return std::stoul(f.substr(3)); });
         },
         [&](std::uint32_t fed) {
             // The numbers go on past the bound and through the clear.
             std::size_t cursor = 0;
             sarno.sim.frames(0, &cursor);
             EXPECT_EQ(cursor, fed);
             sarno.sim.nak(1);
             sarno.sim.before_ack("EP");
             sarno.sim.clear_frames();
             EXPECT_TRUE(sarno.sim.frames().empty());
             const std::string query = sim_sarno_controller::line("RP");
             EXPECT_EQ(sarno.link.ask(query, sarno_nak.size()), sarno_nak);
             const std::string positions = sim_sarno_controller::line("EP") + sarno_ack +
                                           sim_sarno_controller::line("RP 0 0 0 -40 0 0");
             EXPECT_EQ(sarno.link.ask(query, positions.size()), positions);
             EXPECT_EQ(sarno.sim.frames(cursor), (std::vector<std::string>{query, query}));
         }},
        {"instrument board's ramp loads", sim_log_cost(header_only),
         [&](std::uint32_t n) { board.send(board.load(5, 1, n)); },
         [&] {
             board.link.settle();
             return numbers_of(
                 board.board.state().loads.lines(), [](const sim_instrument_board::RampLoad& l) {
                     return std::uint32_t{l.header[2]} << 24 | std::uint32_t{l.header[3]} << 16 |
                            std::uint32_t{l.header[4]} << 8 | l.header[5];
                 });
         },
         [&](std::uint32_t) {
             const sim_instrument_board::State before = board.board.state();
             board.board.update([](sim_instrument_board::State& s) { s.loads.clear(); });
             EXPECT_TRUE(board.board.state().loads.lines().empty());
             board.send(board.load(4, 9, 0));
             board.send(board.samples({0x1234, 0x5678}));
             board.send(board.request(KX_CMD_RAMP_COMPLETE, {}));
             board.link.settle();
             const sim_instrument_board::State after = board.board.state();
             EXPECT_EQ(after.slots[3], 7);
             EXPECT_EQ(after.slots[4], 9);
             EXPECT_EQ(after.pifoc_levels.lines(), before.pifoc_levels.lines());
             ASSERT_EQ(after.loads.lines().size(), 1u);
             EXPECT_EQ(after.loads.lines()[0].samples, (std::vector<std::uint16_t>{0x1234, 0x5678}));
             EXPECT_TRUE(after.loads.lines()[0].completed);
         }},
        {"instrument board's PIFOC levels", sim_log_cost(int{}),
         [&](std::uint32_t n) { board.send(board.level(static_cast<std::uint16_t>(n))); },
         [&] {
             board.link.settle();
             const sim_bounded_lines<int> levels = board.board.state().pifoc_levels;
             std::vector<std::uint32_t> numbers;
             for (std::size_t i = 0; i < levels.lines().size(); ++i) {
                 numbers.push_back(static_cast<std::uint32_t>(levels.first() + i - levels_before));
                 EXPECT_EQ(levels.lines()[i], static_cast<int>(numbers.back() & 0xFFFF));
             }
             return numbers;
         },
         [&](std::uint32_t) {
             const sim_instrument_board::State before = board.board.state();
             board.board.update([](sim_instrument_board::State& s) { s.pifoc_levels.clear(); });
             EXPECT_TRUE(board.board.state().pifoc_levels.lines().empty());
             const std::string query = board.request(KX_CMD_SW_VERSION, {}).frame;
             const std::string version = sim_instrument_board::frame(
                 static_cast<std::uint8_t>(board.board.code(KX_CMD_SW_VERSION)), {21});
             EXPECT_EQ(board.link.ask(query, sim_instrument_board::nak().size()),
                       sim_instrument_board::nak());
             EXPECT_EQ(board.link.ask(query, version.size()), version);
             board.send(board.level(4321));
             board.link.settle();
             const sim_instrument_board::State after = board.board.state();
             EXPECT_EQ(after.pifoc_levels.lines(), std::deque<int>{4321});
             EXPECT_EQ(after.loads.next(), before.loads.next());
             EXPECT_EQ(after.loads.lines().size(), before.loads.lines().size());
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

// A simulator log to fill while the live heap is counted.
class LogFeed {
  public:
    virtual ~LogFeed() = default;
    // Logs one more entry.
    virtual void feed() = 0;
    // Returns once everything fed is in the log.
    virtual void settle() {}
    // What the logs that the feed fills beside this one cost.
    virtual std::size_t beside() { return 0; }
};

// A few kilobytes of text, for the logs whose entries carry text.
const std::string long_text(4000, 'L');

// The demo stand-in's call log; short entries are "DV_Close() = 1", long
// ones a transfer of the long text.
class StandInCalls : public LogFeed {
  public:
    explicit StandInCalls(bool long_entries) : long_(long_entries), reply_(long_text.size(), '\0')
    {
        EXPECT_EQ(control_.failure(), "");
        u_entry_set_resolver(sim_stand_in_resolver);
        EXPECT_EQ(u_entry_bind(&table_), U_BIND_OK);
        control_.clear_log();
    }
    ~StandInCalls() override
    {
        u_entry_release(&table_);
        u_entry_resolver_reset();
    }
    void feed() override
    {
        if (!long_) {
            u_entry_fn<int (*)()>(entries_[0])();
            return;
        }
        int got = 0;
        u_entry_fn<int (*)(const char*, char*, int, int*)>(entries_[1])(
            long_text.c_str(), reply_.data(), static_cast<int>(reply_.size()), &got);
    }

  private:
    bool long_;
    std::string reply_;
    u_entry_t entries_[2] = {{"DV_Close", true}, {"DV_Transfer", true}};
    u_entry_table_t table_ = {"DemoVendor.dll", entries_, std::size(entries_)};
    sim_stand_in_client control_{"DemoVendor.dll"};
};

// The CAN bus's transfers: SDO writes of one byte, or of the long text.
// Each write logs its call too: beside() is what the call lines kept cost,
// and the rest of the growth is the transfers'.
class CanTransfers : public LogFeed {
  public:
    explicit CanTransfers(bool long_entries) : data_(long_entries ? long_text : std::string(1, 'S'))
    {
        EXPECT_EQ(bus_.failure(), "");
        EXPECT_TRUE(bus_.set("bridge.add", "10.1.2.3 00:0A:1B:2C:3D:4E"));
        EXPECT_TRUE(bus_.set("node.64.present", "1"));
        const std::uint8_t ip[4] = {10, 1, 2, 3};
        EXPECT_EQ(CAN_Connect(can_ip_value(ip)), CAN_DLL_OK);
        // The first write makes the object, whose one value each later write
        // replaces: it is there before the count starts.
        feed();
        bus_.common().clear_log();
    }
    void feed() override
    {
        can_sdo_result_t result{};
        CAN_SDOWrite(64, 0x2001, 0, data_.data(), static_cast<std::uint32_t>(data_.size()), &result);
    }
    std::size_t beside() override
    {
        std::size_t cost = 0;
        for (const std::string& line : bus_.common().log())
            cost += sim_log_cost(sim_stand_in::Line{line, 1});
        return cost;
    }

  private:
    std::string data_;
    sim_can_bus bus_;
};

// The library's side of an in-memory line whose device answers "!" to a
// "!" frame. Writes go in batches, each waiting for that answer, so that
// the line itself never holds more than a batch.
class LineFeed : public LogFeed {
  public:
    ~LineFeed() override
    {
        if (port_ != SIO_CLOSED)
            sio_close(&port_);
        line_.stop();
    }
    void settle() override
    {
        send(sync_);
        char answer = 0;
        std::size_t got = 0;
        EXPECT_EQ(sio_read_data(port_, &answer, 1, &got), 0);
        EXPECT_EQ(answer, '!');
        sent_ = 0;
    }

  protected:
    explicit LineFeed(std::string sync) : sync_(std::move(sync))
    {
        EXPECT_EQ(sio_open(line_.port_name().c_str(), &port_), 0);
        EXPECT_EQ(sio_init(port_, nullptr, 0), 0);
    }
    void write(std::string_view bytes)
    {
        send(bytes);
        sent_ += bytes.size();
        if (sent_ >= 4096)
            settle();
    }
    // A device that takes everything it is sent.
    void take_everything()
    {
        line_.respond([](sim_serial_line& device, std::string_view pending) {
            if (pending.find('!') != std::string_view::npos)
                device.send("!");
            return pending.size();
        });
    }

    sim_serial_line line_{sim_line_kind::in_memory};

  private:
    void send(std::string_view bytes)
    {
        EXPECT_EQ(sio_send_data(port_, bytes.data(), bytes.size(), nullptr), 0);
    }

    std::string sync_;
    sio_handle_t port_ = SIO_CLOSED;
    std::size_t sent_ = 0;
};

// The line's received bytes: single bytes, or the long text at a time.
class LineBytes : public LineFeed {
  public:
    explicit LineBytes(bool long_entries) : LineFeed("!"), bytes_(long_entries ? long_text : "B")
    {
        take_everything();
    }
    void feed() override { write(bytes_); }

  private:
    std::string bytes_;
};

// The serial device's frames: every byte a frame, or lines of the long text.
// Before the device comes, the line's own log of the bytes is filled, so
// that it holds all it ever will before the count starts.
class DeviceFrames : public LineFeed {
  public:
    explicit DeviceFrames(bool long_entries)
        : LineFeed(long_entries ? "!\r" : "!"),
          device_(long_entries ? sim_serial_device::line_framing("\r") : every_byte(), "?"),
          frame_(long_entries ? "F " + long_text + "\r" : "F")
    {
        take_everything();
        for (std::size_t sent = 0; sent < sim_log_bound_bytes; sent += long_text.size())
            write(long_text);
        settle();
        line_.stop();
        device_.on("F", [](std::string_view) { return std::string(); });
        device_.on("!", [](std::string_view) { return std::string("!"); });
        device_.attach(line_);
    }
    // The device goes first, once its line no longer calls it.
    ~DeviceFrames() override { line_.stop(); }
    void feed() override { write(frame_); }

  private:
    static sim_serial_device::Framing every_byte()
    {
        return {[](std::string_view pending) { return std::min<std::size_t>(pending.size(), 1); },
                [](std::string_view frame) { return std::string(frame); }};
    }

    sim_serial_device device_;
    std::string frame_;
};

class PortRequests : public LogFeed {
  public:
    PortRequests() { model_.set_register(0x300, 0x5A); }
    void feed() override { port_request(model_, PORT_READ_8, 0x300); }

  private:
    sim_port_io_model model_;
};

// A board model's accesses: reads of one port, made as the board's own,
// without the port-I/O model's log of a request around them.
template <class Board> class BoardAccesses : public LogFeed {
  public:
    BoardAccesses(std::uint32_t port, int width) : port_(port), width_(width) {}
    void feed() override
    {
        std::uint32_t value = 0;
        board_.read_port(port_, width_, &value);
    }

  private:
    struct Unlogged : Board {
        using Board::read_port;
    };

    Unlogged board_;
    std::uint32_t port_;
    int width_;
};

// The scripted motion driver's calls: stops, or function-key labels of the
// long text.
class MotionCalls : public LogFeed {
  public:
    explicit MotionCalls(bool long_entries) : long_(long_entries)
    {
        sim_mc_install();
        m_.handle = -1;
        EXPECT_EQ(mc_select_driver(nullptr, &m_, "PMAC0"), 0);
    }
    void feed() override
    {
        if (long_)
            mc_ops.mc_fkey_label(&m_, long_text.c_str());
        else
            mc_ops.mc_stop(&m_, 0);
    }

  private:
    bool long_;
    mc_info_t m_{};
};

// The Sarno controller's frames: short lines of a command that it only
// acknowledges, or such lines with the long text. The line's own log of the
// bytes is filled first, so that it holds all it ever will before the count
// starts.
class SarnoFrames : public LogFeed {
  public:
    explicit SarnoFrames(bool long_entries)
        : frame_(sim_sarno_controller::line(long_entries ? "LG " + long_text : "LG"))
    {
        for (std::size_t sent = 0; sent < sim_log_bound_bytes; sent += frame_.size())
            feed();
        settle();
        on_.sim.clear_frames();
    }
    void feed() override { on_.link.send(frame_, sarno_ack.size()); }
    void settle() override { on_.link.settle(); }

  private:
    SarnoOnLink on_;
    std::string frame_;
};

// The instrument board's ramp loads, headers alone or each with a block of
// samples, or its PIFOC levels. The line's log of the bytes and the board's
// of the frames are filled first with the same frames, so that they hold all
// they ever will before the count starts.
class BoardLogs : public LogFeed {
  public:
    enum Kind { loads, loads_with_samples, levels };
    explicit BoardLogs(Kind kind)
    {
        if (kind == levels) {
            requests_.push_back(on_.level(30000));
        } else {
            requests_.push_back(on_.load(5, 1, 0));
            if (kind == loads_with_samples)
                requests_.push_back(on_.samples(std::vector<std::uint16_t>(512, 0x4000)));
        }
        std::size_t bytes = 0;
        for (const BoardOnLink::Request& r : requests_)
            bytes += r.frame.size();
        for (std::size_t sent = 0; sent < sim_log_bound_bytes; sent += bytes)
            feed();
        settle();
        on_.board.update([](sim_instrument_board::State& s) {
            s.loads.clear();
            s.pifoc_levels.clear();
        });
    }
    void feed() override
    {
        for (const BoardOnLink::Request& r : requests_)
            on_.send(r);
    }
    void settle() override { on_.link.settle(); }

  private:
    BoardOnLink on_;
    std::vector<BoardOnLink::Request> requests_;
};

struct HeapCase {
    const char* name;
    // Entries fed: a million where that is cheap, else enough to pass the
    // bound several times over (one PIFOC level is a whole exchange with the
    // board, slow under the sanitizers).
    std::size_t entries;
    // The log lives in a stand-in, which a Windows host's count does not see.
    bool in_stand_in;
    std::function<std::unique_ptr<LogFeed>()> make;
};

std::string heap_case_name(const ::testing::TestParamInfo<HeapCase>& info) { return info.param.name; }
void PrintTo(const HeapCase& c, std::ostream* out) { *out << c.name; }

class LogHeap : public ::testing::TestWithParam<HeapCase> {};

// Whatever its entries look like, a log fed far past its bound holds no
// more than about twice the bound in heap; and half the bound at least, so
// that the count is seen to reach it.
TEST_P(LogHeap, HoldsNoMoreThanTwiceItsBound)
{
    const HeapCase& c = GetParam();
#ifdef _WIN32
    if (c.in_stand_in)
        GTEST_SKIP()
            << "a stand-in allocates through a runtime of its own, which this program's count of the "
               "heap does not see on Windows";
#endif
    std::unique_ptr<LogFeed> log = c.make();
    ASSERT_FALSE(HasFailure());
    const auto before = static_cast<long long>(pm_test::live_heap_bytes());
    auto growth = [&] { return static_cast<long long>(pm_test::live_heap_bytes()) - before; };
    for (std::size_t n = 0; n < c.entries; ++n)
        log->feed();
    log->settle();
    const long long held = growth() - static_cast<long long>(log->beside());
    RecordProperty("heap_bytes", std::to_string(held));
    EXPECT_LE(held, static_cast<long long>(2 * sim_log_bound_bytes));
    EXPECT_GE(held, static_cast<long long>(sim_log_bound_bytes / 2));
}

template <class Feed, class... Args> std::function<std::unique_ptr<LogFeed>()> make_feed(Args... args)
{
    return [=] { return std::unique_ptr<LogFeed>(std::make_unique<Feed>(args...)); };
}

constexpr std::size_t a_million = 1000000;

INSTANTIATE_TEST_SUITE_P(
    SimulatorLogs, LogHeap,
    ::testing::Values(
        HeapCase{"StandInCallsShort", 100000, true, make_feed<StandInCalls>(false)},
        HeapCase{"StandInCallsLong", 1000, true, make_feed<StandInCalls>(true)},
        HeapCase{"CanTransfersShort", 80000, true, make_feed<CanTransfers>(false)},
        HeapCase{"CanTransfersLong", 1000, true, make_feed<CanTransfers>(true)},
        HeapCase{"LineBytesShort", 300000, false, make_feed<LineBytes>(false)},
        HeapCase{"LineBytesLong", 1000, false, make_feed<LineBytes>(true)},
        HeapCase{"DeviceFramesShort", 130000, false, make_feed<DeviceFrames>(false)},
        HeapCase{"DeviceFramesLong", 1000, false, make_feed<DeviceFrames>(true)},
        HeapCase{"PortRequests", a_million, false, make_feed<PortRequests>()},
        HeapCase{"PardoAccesses", a_million, false, make_feed<BoardAccesses<sim_pardo_board>>(12u, 1)},
        HeapCase{"HbdmiAccesses", a_million, false, make_feed<BoardAccesses<sim_hbdmi_board>>(4u, 4)},
        HeapCase{"MotionCallsShort", a_million, false, make_feed<MotionCalls>(false)},
        HeapCase{"MotionCallsLong", 1000, false, make_feed<MotionCalls>(true)},
        HeapCase{"SarnoFramesShort", 130000, false, make_feed<SarnoFrames>(false)},
        HeapCase{"SarnoFramesLong", 1000, false, make_feed<SarnoFrames>(true)},
        HeapCase{"BoardLoadsShort", 60000, false, make_feed<BoardLogs>(BoardLogs::loads)},
        HeapCase{"BoardLoadsLong", 4000, false, make_feed<BoardLogs>(BoardLogs::loads_with_samples)},
        HeapCase{"BoardPifocLevels", 250000, false, make_feed<BoardLogs>(BoardLogs::levels)}),
    heap_case_name);

// A simulated Pardo instrument switched on, checked, driven (zoom, light
// level, PZT level) and switched off again, round after round in one
// process, as a host that never stops would: once its logs are full, its
// memory stays where it is.
TEST(SimulatedPardo, ALongRunKeepsAFlatMemory)
{
    pm_test::VirtualClock clock;
    pm_test::TempDir dir;
    pm_test::PrintCapture print;
    std::filesystem::create_directories(dir.path() / "ramps");
    pm_test::ScopedEnv ramps("HV_RAMPS_DIR", dir.file("ramps"));
    u_forget_directories();
    sim_instrument inst(sim_family::pardo);
    sysinfo_t* si = &sysinfo[0];
    ASSERT_EQ(inst.configure(si, dir.path().string()), 0);
    si->acqInfo.acqInitDone = 1;
    auto round = [&] {
        ASSERT_EQ(inst_on(si, 0), 0) << print.text();
        ASSERT_EQ(inst_ps_test(si, 0, 0, 0), 0) << print.text();
        int zoom = -1;
        ASSERT_EQ(pardo_change_zoom(si, 1), 0) << print.text();
        ASSERT_EQ(pardo_read_zoom_position(si, &zoom), 0);
        EXPECT_EQ(zoom, 1);
        ASSERT_EQ(pardo_change_zoom(si, 0), 0) << print.text();
        ASSERT_EQ(pardo_llc_set(si, 120), 0) << print.text();
        ASSERT_EQ(pardo_pzt_dac_set(si, 1000), 0) << print.text();
        ASSERT_EQ(inst_off(si), 0) << print.text();
        print.clear();
    };
    // Enough rounds for the access log to have dropped its oldest entries
    // several times over, each round logging the same, and ten at least.
    round();
    const std::size_t per_round = inst.pardo()->accesses().size();
    ASSERT_GT(per_round, 0u);
    const std::size_t rounds_to_fill =
        std::max<std::size_t>(10, 3 * sim_log_bound_bytes / (per_round * sizeof(sim_pardo_access_t)) + 1);
    for (std::size_t i = 0; i < rounds_to_fill && !HasFatalFailure(); ++i)
        round();
    const std::size_t middle = pm_test::live_heap_bytes();
    for (std::size_t i = 0; i < 2 * rounds_to_fill && !HasFatalFailure(); ++i)
        round();
    const std::size_t end = pm_test::live_heap_bytes();
    RecordProperty("rounds", std::to_string(3 * rounds_to_fill + 1));
    RecordProperty("heap_growth",
                   std::to_string(static_cast<long long>(end) - static_cast<long long>(middle)));
    EXPECT_LE(end, middle + 4096) << "middle " << middle << ", end " << end;
    sb_free_sysinfo(si);
}

} // namespace
