// The device event multiplexer: the table's rules, the reads through the
// worker with devices of each kind made ready, and the refusals.
#include <cstdint>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/serial.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_link.h"
#include "instrument/can/can_events.h"
#include "instrument/dev_cntrl.h"
#include "instrument/instr_seams.h"
#include "platform/clock.h"
#include "platform/events.h"
#include "platform/files.h"
#include "sim/serial_line.h"
#include "tests/instrument/board_fixture.h"
#include "tests/support/stdin_feed.h"
#include "tests/support/support.h"

namespace {

// A motion-info record as the multiplexer sees it through its seam.
struct fake_mc {
    // Read back through the seam as the controller kind, and as the event whose signalled state
    // means an interrupt is pending.
    int kind;
    pf_event_t interrupt;
};

void use_fake_motion_layer()
{
    // With these seam entries every MC context a test registers must point to a fake_mc; SetUp
    // installs them again because single tests replace interrupt_event.
    gl_DevMcAccess.controller_kind = [](void* mc) { return static_cast<fake_mc*>(mc)->kind; };
    gl_DevMcAccess.interrupt_event = [](void* mc) { return static_cast<fake_mc*>(mc)->interrupt; };
}

struct PmacController {
    fake_mc mc{DEV_MC_KIND_PMAC, 0};
    PmacController() { pf_event_create(&mc.interrupt, true, false, nullptr); }
    ~PmacController() { pf_event_close(mc.interrupt); }
    void interrupt() { pf_event_set(mc.interrupt); }
    // A zero-millisecond wait only samples the event; a result of 0 means it is signalled and
    // counts as pending.
    bool pending() { return pf_wait_one(mc.interrupt, 0) == 0; }
};

class DevCntrl : public testing::Test {
  protected:
    void SetUp() override
    {
        // Argument 0 is the non-forcing init; the forced form, which clears the table, is tested
        // on its own below.
        ASSERT_EQ(dev_init_cntrl(0), 0);
        use_fake_motion_layer();
    }
    // ErrorReturns closes the controller itself, so this second close must be harmless.
    void TearDown() override { dev_close_cntrl(); }
};

TEST_F(DevCntrl, TableFillsReusesAFreedEntryAndReportsFull)
{
    // Handles 100 and up fill the entries in order, so handle 106 ends up in entry 6.
    for (int i = 0; i < DEV_TABLE_SIZE; ++i)
        ASSERT_EQ(dev_add_device(DEV_TYPE_CONSOLE, 100 + i, nullptr), 0);
    pm_test::PrintCapture print;
    EXPECT_EQ(dev_add_device(DEV_TYPE_CONSOLE, 200, nullptr), ERR_DEV_CNTRL);
    EXPECT_EQ(print.text(), "gl_DevInfo table is full");

    // A removed entry is marked free by in_use and handle both being -1; the next add takes that
    // slot, because every other entry is still in use.
    ASSERT_EQ(dev_remove_device(106), 0);
    EXPECT_FALSE(dev_is_device(106));
    EXPECT_EQ(gl_DevInfo[6].in_use, -1);
    EXPECT_EQ(gl_DevInfo[6].handle, -1);
    ASSERT_EQ(dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, nullptr), 0);
    EXPECT_EQ(gl_DevInfo[6].handle, DEV_CAN_HANDLE);
    EXPECT_EQ(gl_DevInfo[6].poll, &dev_poll_can);
    // A CAN device starts with events enabled (event_state 1) and is polled by dev_poll_can.
    EXPECT_EQ(gl_DevInfo[6].event_state, 1);
    EXPECT_TRUE(dev_is_device(DEV_CAN_HANDLE));
}

TEST_F(DevCntrl, PollFunctionFollowsTheTypeAndControllerKind)
{
    fake_mc serial{DEV_MC_KIND_SERIAL, 0}, pmac{DEV_MC_KIND_PMAC, 0}, qtx{DEV_MC_KIND_QTX, 0};
    struct Case {
        int type;
        void* context;
        dev_poll_fn poll;
    } cases[] = {
        {DEV_TYPE_MC, &serial, dev_poll_serial},
        {DEV_TYPE_MC, &pmac, dev_poll_event},
        {DEV_TYPE_MC, &qtx, dev_poll_qtx},
        {DEV_TYPE_INSTR_BOARD, nullptr, dev_poll_serial},
        {DEV_TYPE_SERIAL5, nullptr, dev_poll_serial},
        {DEV_TYPE_CONSOLE, nullptr, nullptr},
        {DEV_TYPE_CAN, nullptr, dev_poll_can},
    };
    // Handles start at 1 and each add goes into the next free entry, so the entry for handle h is
    // gl_DevInfo[h - 1].
    std::intptr_t handle = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ASSERT_EQ(dev_add_device(c.type, handle, c.context), 0);
        // The poll function is chosen by the device type and, for MC devices, by the controller
        // kind; a console gets no poll function.
        EXPECT_EQ(gl_DevInfo[handle - 1].poll, c.poll);
        ++handle;
    }
}

TEST_F(DevCntrl, ErrorReturns)
{
    // Kind 7 matches none of the kinds in the poll table, so adding it gives ERR_MC_NOT_AVAIL.
    fake_mc unknown{7, 0};
    ASSERT_EQ(dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, nullptr), 0);
    pm_test::PrintCapture print;
    EXPECT_EQ(dev_add_device(3, 1, nullptr), ERR_DEV_CNTRL);
    // A bad type prints two lines, the validator's and then the add's; a null MC context (next)
    // prints only the add's line.
    EXPECT_EQ(print.text(),
              "dev_type_valid: dev_type=3 is invalid\ndev_add_device failed: err=ERR_DEV_CNTRL\n");
    print.clear();
    EXPECT_EQ(dev_add_device(DEV_TYPE_MC, 1, nullptr), ERR_INVALID_PARAM);
    EXPECT_EQ(print.text(), "dev_add_device failed: err=ERR_INVALID_PARAM\n");
    EXPECT_EQ(dev_add_device(DEV_TYPE_MC, 1, &unknown), ERR_MC_NOT_AVAIL);

    EXPECT_EQ(dev_remove_device(-1), ERR_INVALID_PARAM);
    // Handle 5 was never registered: negative handles are invalid parameters, while unknown ones
    // are out of range.
    EXPECT_EQ(dev_remove_device(5), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_EQ(dev_set_event_state(-1, 0), ERR_INVALID_PARAM);
    EXPECT_EQ(dev_set_event_state(DEV_CAN_HANDLE, 2), ERR_INVALID_PARAM);
    EXPECT_EQ(dev_set_event_state(5, 0), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_FALSE(dev_is_device(-1));

    print.clear();
    dev_info_t info{};
    // A mask that combines two types, a zero mask and 128 are each refused: the read returns 0,
    // not DEV_NOTHING_READY, and prints one error line.
    EXPECT_EQ(dev_data_read(DEV_TYPE_MC | DEV_TYPE_INSTR_BOARD, &info, 0), 0);
    EXPECT_EQ(dev_data_read(0, &info, 0), 0);
    EXPECT_EQ(dev_data_read(128, &info, 0), 0);
    EXPECT_EQ(print.text(), "dev_data_read: ERR_DEV_CNTRL\ndev_data_read: ERR_DEV_CNTRL\n"
                            "dev_data_read: ERR_DEV_CNTRL\n");

    ASSERT_EQ(dev_remove_device(DEV_CAN_HANDLE), 0);
    // Removing the same handle a second time is out of range, because the first removal freed its
    // entry.
    EXPECT_EQ(dev_remove_device(DEV_CAN_HANDLE), ERR_PARAM_OUT_OF_RANGE);
    EXPECT_FALSE(dev_is_device(DEV_CAN_HANDLE));

    // After close every call fails with ERR_DEV_CNTRL, dev_data_read still returns 0, and
    // dev_is_device answers false without printing.
    dev_close_cntrl();
    print.clear();
    EXPECT_EQ(dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, nullptr), ERR_DEV_CNTRL);
    EXPECT_EQ(dev_remove_device(DEV_CAN_HANDLE), ERR_DEV_CNTRL);
    EXPECT_EQ(dev_set_event_state(DEV_CAN_HANDLE, 0), ERR_DEV_CNTRL);
    EXPECT_FALSE(dev_is_device(DEV_CAN_HANDLE));
    EXPECT_EQ(dev_data_read(DEV_TYPE_ANY, &info, 1), 0);
    EXPECT_EQ(print.text(),
              "dev_add_device failed: err=ERR_DEV_CNTRL\ndev_remove_device failed: err=ERR_DEV_CNTRL\n"
              "dev_set_event_state failed: err=ERR_DEV_CNTRL\ndev_data_read: ERR_DEV_CNTRL\n");
}

TEST_F(DevCntrl, NothingReadyWithoutWaitingAnswersAtOnce)
{
    PmacController pmac;
    ASSERT_EQ(dev_add_device(DEV_TYPE_MC, 1, &pmac.mc), 0);
    dev_info_t info{};
    // With a wait flag of 0 the read answers after one pass, even though a controller is
    // registered and its interrupt is clear.
    EXPECT_EQ(dev_data_read(DEV_TYPE_ANY, &info, 0), DEV_NOTHING_READY);
    EXPECT_EQ(dev_data_read(DEV_TYPE_MC, &info, 0), DEV_NOTHING_READY);
    // Nothing registered at all.
    ASSERT_EQ(dev_remove_device(1), 0);
    EXPECT_EQ(dev_data_read(DEV_TYPE_CAN, &info, 0), DEV_NOTHING_READY);
}

TEST_F(DevCntrl, LowestReadyIndexWinsAndDisabledOrOtherTypesAreNotPolled)
{
    // Handles 10, 11 and 12 go into entries 0, 1 and 2; the first is disabled, so its interrupt is
    // never taken.
    PmacController disabled, low, high;
    ASSERT_EQ(dev_add_device(DEV_TYPE_MC, 10, &disabled.mc), 0);
    ASSERT_EQ(dev_add_device(DEV_TYPE_MC, 11, &low.mc), 0);
    ASSERT_EQ(dev_add_device(DEV_TYPE_MC, 12, &high.mc), 0);
    ASSERT_EQ(dev_set_event_state(10, 0), 0);
    disabled.interrupt();
    low.interrupt();
    high.interrupt();

    dev_info_t info{};
    // A CAN-only read does not poll MC entries, so all three interrupts are still pending for the
    // next read.
    EXPECT_EQ(dev_data_read(DEV_TYPE_CAN, &info, 0), DEV_NOTHING_READY);
    ASSERT_EQ(dev_data_read(DEV_TYPE_MC, &info, 1), DEV_TYPE_MC);
    EXPECT_EQ(info.handle, 11);
    EXPECT_EQ(info.context, &low.mc);
    // Entry 1 is the lowest enabled entry that is ready, so dev_ready_index reports 1 and the read
    // fills info from that entry.
    EXPECT_EQ(dev_ready_index(), 1);
    // The poll took the interrupt; the others keep theirs.
    EXPECT_FALSE(low.pending());
    EXPECT_TRUE(high.pending());
    EXPECT_TRUE(disabled.pending());

    // The interrupt of low was taken by the first read, so the next ready entry is high at handle
    // 12.
    ASSERT_EQ(dev_data_read(DEV_TYPE_ANY, &info, 0), DEV_TYPE_MC);
    EXPECT_EQ(info.handle, 12);
    ASSERT_EQ(dev_remove_device(12), 0);
    // Removing the device that was ready last clears the remembered index (-1) and type (0).
    EXPECT_EQ(dev_ready_index(), -1);
    EXPECT_EQ(dev_ready_type(), 0);
}

TEST_F(DevCntrl, AnAnswerAfterTheReadSliceEndedIsDelivered)
{
    // With the virtual clock, pf_sleep_ms(150) moves virtual time forward rather than waiting in
    // real time.
    pm_test::VirtualClock clock;
    PmacController late;
    late.interrupt();
    // The poll answers 150 ms into the pass, after the reader's 100 ms slice;
    // it has taken the interrupt by then, so this read is its one chance.
    gl_DevMcAccess.interrupt_event = [](void* mc) {
        pf_sleep_ms(150);
        return static_cast<fake_mc*>(mc)->interrupt;
    };
    ASSERT_EQ(dev_add_device(DEV_TYPE_MC, 5, &late.mc), 0);
    dev_info_t info{};
    EXPECT_EQ(dev_data_read(DEV_TYPE_MC, &info, 0), DEV_TYPE_MC);
    EXPECT_EQ(info.handle, 5);
    EXPECT_FALSE(late.pending());
}

TEST_F(DevCntrl, CanDeviceIsReadyWhenItsQueuesHoldARecord)
{
    ASSERT_EQ(dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, nullptr), 0);
    dev_info_t info{};
    EXPECT_EQ(dev_data_read(DEV_TYPE_CAN, &info, 0), DEV_NOTHING_READY);
    can_event_t tick{CAN_EVT_SLEEP_TICK, {}};
    can_post_event(&tick);
    ASSERT_EQ(dev_data_read(DEV_TYPE_ANY, &info, 1), DEV_TYPE_CAN);
    EXPECT_EQ(info.handle, DEV_CAN_HANDLE);
    // Polling leaves the record for the application.
    can_event_t taken{};
    EXPECT_TRUE(can_take_event(&taken));
    EXPECT_EQ(taken.code, CAN_EVT_SLEEP_TICK);
    EXPECT_EQ(dev_data_read(DEV_TYPE_CAN, &info, 0), DEV_NOTHING_READY);
}

// A waiting read sees a CAN record as it arrives: the worker's pause
// between two passes ends then, with no virtual time passing (the manual
// clock never moves here).
TEST_F(DevCntrl, ACanRecordEndsThePauseBetweenPasses)
{
    // A manual clock never moves on its own, so an unchanged monotonic time afterwards shows that
    // no pause ran out.
    pm_test::VirtualClock clock(1700000000LL * 1000000, PF_VIRTUAL_CLOCK_MANUAL);
    sysinfo_t si{};
    si.instrBdType = INSTR_BD_CAN;
    si.systemType = SYS_TYPE_KLVCAN;
    ASSERT_EQ(dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, &si), 0);
    struct Arrival {
        const char* what;
        void (*arrive)();
        int code;
    };
    const Arrival arrivals[] = {
        {"posted event",
         [] {
             can_event_t tick{CAN_EVT_SLEEP_TICK, {}};
             can_post_event(&tick);
         },
         CAN_EVT_SLEEP_TICK},
        {"wand PDO",
         [] {
             // Only the first data byte is set, to 2, and the record expected from it is the wand
             // key-2 event.
             const std::uint8_t key[8] = {2};
             can_pdo_passthrough_callback(0x1C8, 0, key);
         },
         CAN_EVT_WAND_KEY2},
    };
    for (const Arrival& a : arrivals) {
        SCOPED_TRACE(a.what);
        const std::int64_t start = pf_monotonic_usec();
        int got = 0;
        dev_info_t info{};
        // The reader waits (flag 1), so it sleeps in its slice until a device becomes ready.
        std::thread reader([&] { got = dev_data_read(DEV_TYPE_CAN, &info, 1); });
        // The worker in its pause, the reader in its slice.
        clock.await_waiters(2);
        a.arrive();
        reader.join();
        EXPECT_EQ(got, DEV_TYPE_CAN);
        EXPECT_EQ(pf_monotonic_usec(), start);
        can_event_t event{};
        ASSERT_TRUE(can_take_event(&event));
        EXPECT_EQ(event.code, a.code);
    }
}

// Bytes arriving on a watched port end the pause the same way.
TEST_F(DevCntrl, SerialBytesEndThePauseBetweenPasses)
{
    pm_test::VirtualClock clock(1700000000LL * 1000000, PF_VIRTUAL_CLOCK_MANUAL);
    for (sim_line_kind kind : {sim_line_kind::pseudo_terminal, sim_line_kind::in_memory}) {
        sim_serial_line line(kind);
        // Line kinds this platform cannot provide are skipped, not failed.
        if (!line.unsupported().empty())
            continue;
        SCOPED_TRACE(line.in_memory() ? "in memory" : "pseudo-terminal");
        sio_handle_t port = SIO_CLOSED;
        ASSERT_EQ(sio_open(line.port_name().c_str(), &port), 0);
        ASSERT_EQ(dev_add_device(DEV_TYPE_SERIAL3, port, nullptr), 0);
        const std::int64_t start = pf_monotonic_usec();
        int got = 0;
        dev_info_t info{};
        std::thread reader([&] { got = dev_data_read(DEV_TYPE_SERIAL3, &info, 1); });
        clock.await_waiters(2);
        line.send("R");
        reader.join();
        EXPECT_EQ(got, DEV_TYPE_SERIAL3);
        EXPECT_EQ(info.handle, port);
        EXPECT_EQ(pf_monotonic_usec(), start);
        // The port leaves the table before it is closed, so no pass polls a closed handle.
        ASSERT_EQ(dev_remove_device(port), 0);
        sio_close(&port);
    }
}

TEST_F(DevCntrl, MotionWrapperControllerIsReadyWhenTheLibraryHasAnEvent)
{
    // The seam takes a plain function pointer, so the lambda cannot capture; it shares state with
    // the test through statics.
    static std::int64_t asked = 0;
    static int answer;
    answer = 0;
    gl_DevMcAccess.qtx_has_event = [](std::intptr_t handle) {
        asked = handle;
        return answer != 0;
    };
    fake_mc qtx{DEV_MC_KIND_QTX, 0};
    ASSERT_EQ(dev_add_device(DEV_TYPE_MC, 77, &qtx), 0);
    dev_info_t info{};
    EXPECT_EQ(dev_data_read(DEV_TYPE_MC, &info, 0), DEV_NOTHING_READY);
    // The poll passes the registered handle, 77, to the library's query.
    EXPECT_EQ(asked, 77);
    answer = 1;
    EXPECT_EQ(dev_data_read(DEV_TYPE_MC, &info, 0), DEV_TYPE_MC);
}

TEST_F(DevCntrl, SerialDeviceIsReadyWhenBytesArrive)
{
    sim_serial_line line;
    PM_SKIP_WITHOUT_LINE(line);
    sio_handle_t port = SIO_CLOSED;
    ASSERT_EQ(sio_open(line.port_name().c_str(), &port), 0);
    // The board link registers through the seam that the multiplexer fills.
    ASSERT_EQ(instr_dev_add_device(INSTR_SEAM_DEV_TYPE_INSTR_BOARD, port, nullptr), 0);
    dev_info_t info{};
    EXPECT_EQ(dev_data_read(DEV_TYPE_INSTR_BOARD, &info, 0), DEV_NOTHING_READY);
    line.send("R");
    // A waiting read is used so the byte sent just before has time to reach the port.
    EXPECT_EQ(dev_data_read(DEV_TYPE_ANY, &info, 1), DEV_TYPE_INSTR_BOARD);
    EXPECT_EQ(info.handle, port);
    EXPECT_EQ(instr_dev_remove_device(port), 0);
    sio_close(&port);
}

TEST_F(DevCntrl, ForcedInitFreesTheTableAndKeepsTheWorker)
{
    ASSERT_EQ(dev_add_device(DEV_TYPE_CAN, DEV_CAN_HANDLE, nullptr), 0);
    // A non-forced init on a controller that is already running keeps the table; a forced one
    // empties it but keeps the worker, so reads still answer.
    EXPECT_EQ(dev_init_cntrl(0), 0);
    EXPECT_TRUE(dev_is_device(DEV_CAN_HANDLE));
    EXPECT_EQ(dev_init_cntrl(1), 0);
    EXPECT_FALSE(dev_is_device(DEV_CAN_HANDLE));
    pm_test::PrintCapture print;
    // The capture absorbs whatever the failing remove prints.
    EXPECT_EQ(dev_remove_device(DEV_CAN_HANDLE), ERR_PARAM_OUT_OF_RANGE);
    dev_info_t info{};
    EXPECT_EQ(dev_data_read(DEV_TYPE_ANY, &info, 0), DEV_NOTHING_READY);
}

class DevBoardLink : public pm_test::BoardOnLine {};

TEST_F(DevBoardLink, LinkRegistersAndStillClosesAfterAForcedInit)
{
    ASSERT_EQ(dev_init_cntrl(0), 0);
    open(INSTR_BD_KLV);
    // open() registers the board link in entry 0, with the record itself as the context.
    ASSERT_TRUE(dev_is_device(si->instrLink));
    EXPECT_EQ(gl_DevInfo[0].dev_type, DEV_TYPE_INSTR_BOARD);
    EXPECT_EQ(gl_DevInfo[0].context, si);
    ASSERT_EQ(dev_init_cntrl(1), 0);
    // After the forced init the link is no longer in the table, yet closing it still succeeds and
    // marks it closed.
    EXPECT_EQ(ur_closeKX(&si->instrLink), 0);
    EXPECT_EQ(si->instrLink, SIO_CLOSED);
    dev_close_cntrl();
}

TEST(DevConsole, KeyPendingOnlyForAConsoleWithInputWaiting)
{
    {
        pm_test::StdinFeed feed("k\n");
        // Input fed through StdinFeed does not count as a pending key; only stdin redirected to a
        // terminal does.
        EXPECT_FALSE(dev_console_key_pending());
    }
    sim_serial_line terminal(sim_line_kind::pseudo_terminal);
    PM_SKIP_WITHOUT_LINE(terminal);
    ASSERT_TRUE(pf_redirect_stdin(terminal.port_name()));
    EXPECT_FALSE(dev_console_key_pending());
    terminal.send("k\n");
    bool pending = false;
    // The terminal hands a line over on its own thread; no clock is involved.
    for (int tries = 0; tries < 1000000 && !pending; ++tries)
        pending = dev_console_key_pending();
    EXPECT_TRUE(pending);
    // Checking does not consume the key: a second call still reports it pending.
    EXPECT_TRUE(dev_console_key_pending());
    // Puts stdin back for later tests.
    pf_redirect_stdin(nullptr);
}

} // namespace
