// The CAN event queues and PDO decoding: decoder sequences per system type,
// the subscriptions, the callback paths through the bridge stand-in, the
// drain's results and the ND-wheel stop event.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/entry_table.h"
#include "config/sysinfo.h"
#include "instrument/can/can_dll.h"
#include "instrument/can/can_events.h"
#include "platform/events.h"
#include "sim/can_bus_client.h"
#include "tests/support/support.h"

namespace {

// Builds a PDO with the given COB-ID whose data starts with the given bytes. The value-initialised
// record leaves the rest of the data at zero. Callers pass no more bytes than pdo.data holds,
// because std::copy does not check the length.
can_pdo_t make_pdo(std::int32_t cob, std::vector<std::uint8_t> data)
{
    can_pdo_t pdo{};
    pdo.cobId = cob;
    std::copy(data.begin(), data.end(), pdo.data);
    return pdo;
}

// Turns a decode result into a vector of its first count codes, so a whole result can be compared
// with a braced list. A count of 0 gives an empty vector.
std::vector<std::int32_t> codes_of(const can_evt_list_t& list)
{
    return std::vector<std::int32_t>(list.code, list.code + list.count);
}

// Drains the output event queue until can_take_event reports nothing more. The events keep the
// order they were taken in, and the queue is left empty for the next check.
std::vector<can_event_t> take_events()
{
    std::vector<can_event_t> events;
    can_event_t event;
    while (can_take_event(&event))
        events.push_back(event);
    return events;
}

// A zeroed system record with only the CAN board and the given system type set. Turrets, zoom and
// canInfo stay zero unless a test sets them.
sysinfo_t can_system(std::int32_t type)
{
    sysinfo_t si{};
    si.instrBdType = INSTR_BD_CAN;
    si.systemType = type;
    return si;
}

// Each case runs its PDOs in order through one decoder state. Each step's list is the complete set
// of codes that single PDO yields. An empty list shows the PDO is filtered out or only remembered.
TEST(CanDecode, SequencesOfPdosToEvents)
{
    struct Step {
        std::int32_t cob;
        std::vector<std::uint8_t> data;
        std::vector<std::int32_t> codes;
    };
    struct Case {
        const char* what;
        std::int32_t type;
        std::int32_t turret_kind;
        std::uint8_t last_zoom; // seeded before the steps
        std::vector<Step> steps;
    };
    // In the first case the moving status is reported on every PDO that carries it. The stopped
    // status is reported only on the first PDO after a move, so the second 0x00 yields nothing.
    const Case cases[] = {
        {"zoom move: moving twice, stopping, stopped",
         SYS_TYPE_TH41,
         0,
         6,
         {{0x2BF, {0x08, 1}, {12}},
          {0x2BF, {0x08, 1}, {12}},
          {0x2BF, {0x20, 1}, {}},
          {0x2BF, {0x00, 1}, {3}},
          {0x2BF, {0x00, 1}, {}}}},
        {"a stop and a new move in one PDO, at a new position",
         SYS_TYPE_TH51,
         0,
         6,
         {{0x2BF, {0x08, 1}, {12}}, {0x2BF, {0x00, 1}, {}}, {0x2BF, {0x08, 2}, {3, 12, 4}}}},
        {"zoom codes mapped; the same or an unknown code is no change",
         SYS_TYPE_TH42P,
         0,
         255,
         {{0x2BF, {0, 0}, {4}},
          {0x2BF, {0, 0}, {}},
          {0x2BF, {0, 7}, {4}},
          {0x2BF, {0, 9}, {}},
          {0x2BF, {0, 255}, {}},
          {0x2BF, {0, 7}, {}}}},
        {"encoded turret reports changes only",
         SYS_TYPE_TH41,
         2,
         255,
         {{0x1BF, {3}, {14}}, {0x1BF, {3}, {}}, {0x1BF, {0}, {14}}}},
        {"motorized turret is not decoded", SYS_TYPE_TH41, 1, 255, {{0x1BF, {3}, {}}}},
        {"type 23: wands, ring/spot, ND-wheel report",
         SYS_TYPE_KLVCAN,
         0,
         255,
         {{0x1C8, {1}, {5}},
          {0x1C9, {2}, {8}},
          {0x1C8, {3}, {9}},
          {0x1C8, {4}, {}},
          {0x2C4, {0, 0, 1}, {6}},
          {0x2C4, {0, 0, 2}, {7}},
          {0x2C4, {0x02, 0, 1}, {}},
          {0x1C0, {0}, {13}},
          {0x2C0, {0x02}, {}},
          {0x2BF, {0x08, 1}, {}},
          {0x1C8 + 0x100, {1}, {}}}},
        {"type 26: no ring/spot, no ND-wheel TPDO1",
         SYS_TYPE_LWPCAN,
         0,
         255,
         {{0x1C9, {1}, {5}}, {0x2C4, {0, 0, 1}, {}}, {0x1C0, {0}, {}}}},
        {"type 25: ring/spot, no ND-wheel TPDO1",
         SYS_TYPE_TAVIKPH,
         0,
         255,
         {{0x2C4, {0, 0, 2}, {7}}, {0x1C0, {0}, {}}}},
        {"type 28 decodes nothing", SYS_TYPE_TH42S, 0, 255, {{0x1C8, {1}, {}}, {0x2BF, {0x08, 1}, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The decoder keeps its state between calls. Each case therefore starts from a reset and
        // then seeds its own last zoom code; without the reset a case would see the zoom state the
        // previous case left.
        can_reset_zoom_decoder();
        can_set_last_zoom_code(c.last_zoom);
        sysinfo_t si = can_system(c.type);
        // Only the first turret's kind matters here. As the turret cases show, with kind 2 the
        // 0x1BF PDO is decoded, and with kind 1 it yields nothing.
        si.turret[0] = c.turret_kind;
        int n = 0;
        for (const Step& s : c.steps) {
            // Labels failures with the step index, counting from 0 within the case.
            SCOPED_TRACE(n++);
            EXPECT_EQ(codes_of(can_decode_pdo(&si, make_pdo(s.cob, s.data))), s.codes);
        }
    }

    // A system without the CAN board decodes nothing.
    sysinfo_t other = can_system(SYS_TYPE_KLVCAN);
    // Same type and PDO that gave one event in the type 23 case. Changing only the board empties
    // the result.
    other.instrBdType = INSTR_BD_PARDO;
    EXPECT_EQ(can_decode_pdo(&other, make_pdo(0x1C8, {1})).count, 0);
}

// Feeds ND-wheel status bytes on 0x2C0. In these steps the home status is the byte masked with
// 0x18 (0x1A gives 0x18, 0x0A gives 0x08), and moving is the byte masked with 0x02. The event is
// set only where moving drops from 2 to 0.
TEST(CanDecode, NdWheelStopSetsTheNamedEventOnce)
{
    pf_event_t stopped = 0;
    // The decoder signals the event by its name, so the test creates it under that same name and
    // waits on this handle.
    ASSERT_TRUE(pf_event_create(&stopped, true, false, CAN_NDWHEEL_STOPPED_NAME));
    sysinfo_t si = can_system(SYS_TYPE_KLVCAN);
    struct Step {
        std::uint8_t status;
        bool set;
        std::uint8_t home, moving;
    };
    const Step steps[] = {
        {0x00, false, 0x00, 0}, // not moving before: nothing
        {0x1A, false, 0x18, 2}, {0x0A, false, 0x08, 2}, {0x10, true, 0x10, 0}, {0x00, false, 0x00, 0},
    };
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        // Reset before each step, so a signal left by an earlier step cannot satisfy this step's
        // wait.
        pf_event_reset(stopped);
        // An ND-wheel status PDO yields no event code here. Its only effects are the named event
        // and the home and moving values.
        EXPECT_EQ(can_decode_pdo(&si, make_pdo(0x2C0, {s.status})).count, 0);
        // A zero timeout only polls: 0 means this step's PDO signalled the event, and
        // PF_WAIT_TIMEOUT means it did not.
        EXPECT_EQ(pf_wait_one(stopped, 0), s.set ? 0 : PF_WAIT_TIMEOUT);
        EXPECT_EQ(can_ndw_home_status(), s.home);
        EXPECT_EQ(can_ndw_moving(), s.moving);
    }
    pf_event_close(stopped);
}

// Connects the library to the simulated bridge before each test, so the event functions run
// against a live connection. The bridge added first carries the address later passed to
// CAN_Connect.
class CanEvents : public ::testing::Test {
  protected:
    void SetUp() override
    {
        ASSERT_EQ(bus.failure(), "");
        ASSERT_TRUE(bus.set("bridge.add", "10.1.2.3 00:0A:1B:2C:3D:4E"));
        const std::uint8_t ip[4] = {10, 1, 2, 3};
        ASSERT_EQ(CAN_Connect(can_ip_value(ip)), CAN_DLL_OK);
    }
    // Registers null callbacks at the end of each test, replacing whatever the test registered.
    void TearDown() override { CAN_RegisterEvents(nullptr, nullptr); }

    // The simulated bus the library talks to. Tests inject PDOs, EMCYs and call results through
    // it.
    sim_can_bus bus;
    // Captures printed output, so tests can look for the messages the code prints.
    pm_test::PrintCapture print;
};

// Switching events on subscribes a set of COB-IDs that depends on system type, board, first turret
// kind, zoom and brush motor product. Switching off leaves none. The list is sorted because only
// the set is checked, not the order.
TEST_F(CanEvents, SubscriptionsPerSystemType)
{
    struct Case {
        std::int32_t type;
        std::int32_t board, turret_kind, zoom, product;
        std::vector<std::int32_t> cob_ids;
    };
    const Case cases[] = {
        {SYS_TYPE_KLVCAN, INSTR_BD_CAN, 0, 0, 0, {0x1C0, 0x1C8, 0x1C9, 0x2C0, 0x2C4}},
        {SYS_TYPE_KEZ_CAN, INSTR_BD_CAN, 0, 0, 0, {0x1C0, 0x1C8, 0x1C9, 0x2C0, 0x2C4}},
        {SYS_TYPE_TAVIKPH, INSTR_BD_CAN, 0, 0, 0, {0x1C8, 0x1C9, 0x2C0, 0x2C4}},
        {SYS_TYPE_LWPCAN, INSTR_BD_CAN, 0, 0, 0, {0x1C8, 0x1C9, 0x2C0}},
        {SYS_TYPE_TH41, INSTR_BD_CAN, 2, 2, 645010901, {0x1BF, 0x2BF}},
        {SYS_TYPE_TH51, INSTR_BD_CAN, 1, 1, 645010903, {0x2BF}},
        {SYS_TYPE_TH52P, INSTR_BD_CAN, 2, 2, 645010903, {0x1BF}},
        {SYS_TYPE_RELLONYQUWO, INSTR_BD_CAN, 0, 1, 645010901, {0x2BF}},
        {SYS_TYPE_TH42S, INSTR_BD_CAN, 2, 2, 645010901, {}},
        {SYS_TYPE_TH52S, INSTR_BD_CAN, 2, 2, 645010901, {}},
        {SYS_TYPE_KLVCAN, INSTR_BD_PARDO, 0, 0, 0, {}},
    };
    // One CAN description shared by all cases. Only its brush motor product id changes, and each
    // record points at it.
    can_info_t info{};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        sysinfo_t si = can_system(c.type);
        si.instrBdType = c.board;
        si.turret[0] = c.turret_kind;
        si.zoom = c.zoom;
        info.brMotorProductId = c.product;
        si.canInfo = &info;
        // A second argument of 1 switches subscriptions and callbacks on; 0 switches them off.
        ASSERT_EQ(can_register_events(&si, 1), 0);
        std::vector<std::int32_t> got = bus.subscriptions();
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.cob_ids);
        ASSERT_EQ(can_register_events(&si, 0), 0);
        EXPECT_EQ(bus.subscriptions(), std::vector<std::int32_t>{});
    }
    // No case prints anything when every call succeeds.
    EXPECT_EQ(print.text(), "");

    sysinfo_t si = can_system(SYS_TYPE_KLVCAN);
    // Makes the simulated CAN_RegisterEvents return the not-connected result. The call maps it to
    // ERR_CAN_NOT_CONNECTED and prints the raw code -2.
    ASSERT_TRUE(bus.inject_result("CAN_RegisterEvents", CAN_DLL_NOT_CONNECTED));
    EXPECT_EQ(can_register_events(&si, 1), ERR_CAN_NOT_CONNECTED);
    EXPECT_NE(print.text().find("can_register_events canErr = -2\n"), std::string::npos) << print.text();

    // A switch-off whose callbacks cannot be stopped still drops the subscriptions.
    ASSERT_EQ(can_register_events(&si, 1), 0);
    ASSERT_TRUE(bus.inject_result("CAN_RegisterEvents", CAN_DLL_TIMEOUT));
    // The timeout becomes ERR_CAN_TIMEOUT, yet the next check shows the subscriptions are already
    // gone.
    EXPECT_EQ(can_register_events(&si, 0), ERR_CAN_TIMEOUT);
    EXPECT_EQ(bus.subscriptions(), std::vector<std::int32_t>{});
}

// PDOs and EMCYs from the bus through the library's callbacks into the
// output queues, in order.
TEST_F(CanEvents, CallbacksToOutputQueues)
{
    sysinfo_t si = can_system(SYS_TYPE_KLVCAN);
    EXPECT_FALSE(can_process_events(&si)); // the locks exist before switch-on
    ASSERT_EQ(can_register_events(&si, 1), 0);

    const std::uint8_t emcy_data[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Node 64 sends an EMCY with error code 0x8130, twelve data bytes and flag 1. All four
    // reappear unchanged in the queued message.
    ASSERT_TRUE(bus.inject_emcy(64, 0x8130, std::vector<std::uint8_t>(emcy_data, emcy_data + 12), 1));
    // Waits until the simulated callback thread has delivered everything injected, so the drain
    // below sees it.
    ASSERT_TRUE(bus.wait_delivered());
    // The drain moves the EMCY into the message queue and reports true because something was
    // moved.
    EXPECT_TRUE(can_process_events(&si));
    can_msg_t msg{};
    ASSERT_TRUE(can_take_msg(&msg));
    EXPECT_EQ(msg.kind, CAN_MSG_EMCY);
    EXPECT_EQ(msg.emcy.nodeId, 64);
    EXPECT_EQ(msg.emcy.errorCode, 0x8130);
    EXPECT_EQ(std::memcmp(msg.emcy.data, emcy_data, 12), 0);
    EXPECT_EQ(msg.emcy.flag, 1);
    // Exactly one message was queued, and a second drain finds nothing new.
    EXPECT_FALSE(can_take_msg(&msg));
    EXPECT_FALSE(can_process_events(&si));

    // Three PDOs on the subscribed type 23 COB-IDs. They leave the event queue in injection order,
    // and the ND-wheel PDO1 event carries the whole PDO.
    ASSERT_TRUE(bus.inject_pdo(0x1C8, {2}));
    ASSERT_TRUE(bus.inject_pdo(0x2C4, {0, 0, 1}));
    ASSERT_TRUE(bus.inject_pdo(0x1C0, {9}));
    ASSERT_TRUE(bus.wait_delivered());
    EXPECT_TRUE(can_process_events(&si));
    std::vector<can_event_t> events = take_events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].code, CAN_EVT_WAND_KEY2);
    EXPECT_EQ(events[1].code, CAN_EVT_RS_KEY1);
    EXPECT_EQ(events[2].code, CAN_EVT_FOCUS_NDW_PDO1);
    EXPECT_EQ(events[2].pdo.cobId, 0x1C0);
    EXPECT_EQ(events[2].pdo.data[0], 9);

    // A leftover event is reported though nothing new came.
    can_event_t tick{};
    tick.code = CAN_EVT_SLEEP_TICK;
    can_post_event(&tick);
    // Both drains report true. The result follows whether anything waits in the output queue, not
    // whether new input arrived.
    EXPECT_TRUE(can_process_events(&si));
    EXPECT_TRUE(can_process_events(&si));
    ASSERT_EQ(take_events().size(), 1u);
    EXPECT_FALSE(can_process_events(&si));

    // Switch-off: the locks stay, and draining still works.
    ASSERT_EQ(can_register_events(&si, 0), 0);
    // After the resources are freed, recreating the sync objects succeeds and the named mutex
    // opens again.
    can_events_free_resources();
    EXPECT_EQ(CanCreateSyncObjects(), 0);
    pf_event_t lock = 0;
    ASSERT_TRUE(pf_event_open(&lock, CAN_EVENT_MUTEX_NAME));
    pf_event_close(lock);
    // Draining after switch-off still works and finds nothing.
    EXPECT_FALSE(can_process_events(&si));
}

TEST_F(CanEvents, OverrunAndFailedFetches)
{
    sysinfo_t si = can_system(SYS_TYPE_KLVCAN);
    // A count of 0 with the overrun flag only prints the overrun message. Nothing is queued, so
    // the drain reports false.
    ReceivePdoHandler(0, 1);
    EXPECT_EQ(print.text().find("ReceivePdo overrun.\n") != std::string::npos, true) << print.text();
    EXPECT_FALSE(can_process_events(&si));

    // Three waiting PDOs, the second fetch fails: the other two arrive.
    can_pdo_t sub{};
    // Registers the two COB-IDs straight with the library, so the simulated bus holds the PDOs
    // until the handler fetches them.
    for (std::int32_t cob : {0x1C8, 0x1C9}) {
        sub.cobId = cob;
        CAN_RegisterPDO(sub);
    }
    ASSERT_TRUE(bus.inject_pdo(0x1C8, {1}));
    ASSERT_TRUE(bus.inject_pdo(0x1C9, {2}));
    ASSERT_TRUE(bus.inject_pdo(0x1C8, {3}));
    // These are static because the unary plus turns the lambda into a plain function pointer,
    // which cannot capture. The replacement reaches the counter and the real entry through them.
    static std::atomic<int> calls{0};
    static int (*library_get)(can_pdo_t*) = nullptr;
    // After binding, the table holds the library's real CAN_GetPDO. It is looked up by name so the
    // replacement can still call it.
    u_entry_table_t* table = can_dll_table();
    ASSERT_EQ(can_dll_bind(), 0);
    for (std::size_t i = 0; i < table->count; ++i)
        if (std::strcmp(table->entries[i].name, "CAN_GetPDO") == 0)
            library_get = u_entry_fn<int (*)(can_pdo_t*)>(table->entries[i]);
    ASSERT_NE(library_get, nullptr);
    calls = 0;
    // The replacement calls the real fetch first, so every PDO is taken off the bus. It then
    // reports CAN_DLL_NO_PDO for call 2 only. Calls 1 and 3 return the real result, and call 2
    // loses the 0x1C9 PDO.
    ASSERT_TRUE(u_entry_replace(table, "CAN_GetPDO", u_entry_address(+[](can_pdo_t* pdo) {
                                    int r = library_get(pdo);
                                    return ++calls == 2 ? CAN_DLL_NO_PDO : r;
                                })));
    print.clear();
    // With three PDOs waiting, the handler goes on after the failed second fetch and prints its
    // code, -6.
    ReceivePdoHandler(3, 0);
    // Restored right after the handler, before any assertion can end the test with the replacement
    // still in the table.
    u_entry_restore(table);
    EXPECT_NE(print.text().find("ReceivePdoHandler canErr = -6\n"), std::string::npos) << print.text();
    EXPECT_TRUE(can_process_events(&si));
    std::vector<can_event_t> events = take_events();
    // The two 0x1C8 PDOs, keys 1 and 3, remain in their order.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, CAN_EVT_WAND_KEY1);
    EXPECT_EQ(events[1].code, CAN_EVT_WAND_KEY3);
}

// The bridge's callback thread, a drain and the sleep thread's posting all
// at once: nothing is lost or reordered.
TEST_F(CanEvents, CallbacksDrainAndPostingTogether)
{
    sysinfo_t si = can_system(SYS_TYPE_KLVCAN);
    ASSERT_EQ(can_register_events(&si, 1), 0);
    // Each payload carries its sequence number, so any lost or reordered item shows in the checks
    // at the end.
    constexpr std::uint32_t pdos = 20000;
    constexpr std::uint32_t ticks = 5000;

    std::atomic<bool> done{false};
    std::vector<std::uint32_t> keys, tick_numbers;
    // Collects while the run lasts, then once more after done is set. The last pass picks up
    // anything that arrived between the final loop and the flag.
    std::thread drain([&] {
        auto collect = [&] {
            can_process_events(&si);
            can_event_t event;
            while (can_take_event(&event)) {
                std::uint32_t n = 0;
                // Both kinds carry the number in data bytes 1 to 4. Ticks carry it in their own
                // PDO copy, and key events in the PDO that produced them.
                std::memcpy(&n, event.pdo.data + 1, sizeof n);
                (event.code == CAN_EVT_SLEEP_TICK ? tick_numbers : keys).push_back(n);
            }
        };
        while (!done.load())
            collect();
        collect();
    });
    std::thread poster([&] {
        for (std::uint32_t n = 0; n < ticks; ++n) {
            can_event_t tick{};
            tick.code = CAN_EVT_SLEEP_TICK;
            std::memcpy(tick.pdo.data + 1, &n, sizeof n);
            can_post_event(&tick);
        }
    });
    for (std::uint32_t n = 0; n < pdos; ++n) {
        std::vector<std::uint8_t> data(8, 0);
        // Byte 0 = 1 makes each 0x1C8 PDO decode to a wand key event, as in the decode cases.
        data[0] = 1;
        std::memcpy(data.data() + 1, &n, sizeof n);
        // A full library buffer refuses the PDO; offer it again.
        while (!bus.inject_pdo(0x1C8, data))
            std::this_thread::yield();
    }
    // The poster is joined and every PDO delivered before done is set, so the drain's last pass
    // sees all remaining input.
    poster.join();
    ASSERT_TRUE(bus.wait_delivered());
    done = true;
    drain.join();

    // Each stream must arrive complete and in its own order. How the two streams interleave is not
    // checked.
    ASSERT_EQ(keys.size(), pdos);
    ASSERT_EQ(tick_numbers.size(), ticks);
    for (std::uint32_t n = 0; n < pdos; ++n)
        ASSERT_EQ(keys[n], n);
    for (std::uint32_t n = 0; n < ticks; ++n)
        ASSERT_EQ(tick_numbers[n], n);
}

TEST(CanPassThrough, RecordsOfTheMotionWrapperCallbacks)
{
    sysinfo_t si = can_system(SYS_TYPE_KLVCAN);
    const std::uint8_t data[8] = {3, 0, 0, 0, 0, 0, 0, 0xEE};
    // Data byte 0 = 3 on 0x1C9 gives wand key 3. The second argument lands in word2 with word1 0,
    // and the last data byte passes through.
    can_pdo_passthrough_callback(0x1C9, 0x1234, data);
    const std::uint8_t five[5] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5};
    // The 32-bit value fills EMCY data bytes 0 to 3 in memory order. The byte 0x7F goes to byte 4
    // and the five bytes to bytes 5 to 9, while bytes 10 and 11 stay 0.
    can_emcy_passthrough_callback(68, 0x5000, 0x04030201, 0x7F, five, 1);
    // The callbacks alone filled the inputs, so the drain reports true with no bus traffic.
    EXPECT_TRUE(can_process_events(&si));

    std::vector<can_event_t> events = take_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, CAN_EVT_WAND_KEY3);
    EXPECT_EQ(events[0].pdo.word1, 0);
    EXPECT_EQ(events[0].pdo.word2, 0x1234);
    EXPECT_EQ(events[0].pdo.data[7], 0xEE);
    can_msg_t msg{};
    ASSERT_TRUE(can_take_msg(&msg));
    EXPECT_EQ(msg.emcy.nodeId, 68);
    std::int32_t word = 0;
    std::memcpy(&word, msg.emcy.data, 4);
    EXPECT_EQ(word, 0x04030201);
    const std::uint8_t rest[8] = {0x7F, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0, 0};
    EXPECT_EQ(std::memcmp(msg.emcy.data + 4, rest, 8), 0);
    EXPECT_EQ(msg.emcy.flag, 1);
}

} // namespace
