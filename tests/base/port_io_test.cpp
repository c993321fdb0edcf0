/*
 * Tests the rtio_* port I/O calls against a simulated driver. The fixture installs
 * sim_port_io_provider, registers a sim_port_io_model for unit 3 and opens a handle on it.
 * TearDown closes the handle if it is still open, unregisters the unit and removes the provider,
 * in the reverse order. The model holds register values, records each request as operation, port
 * and value, and can be told to refuse requests. Tests compare those records, the return codes,
 * and the "failed: win_err" messages built by failure() from the host's own error numbers.
 */
#include "base/port_io.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/port_io.h"
#include "platform/process.h"
#include "sim/port_io_model.h"
#include "tests/support/support.h"

namespace {

// The host's own numbers, written out here rather than taken from the
// library: errno on POSIX, system error codes on Windows.
int host_bad_handle() { return pf_host_is_windows() ? 6 : 9; }
int host_io_failure() { return pf_host_is_windows() ? 1117 : 5; }
int host_invalid_parameter() { return pf_host_is_windows() ? 87 : 22; }

// The message that rtio functions print when the host rejects a call.
std::string failure(const char* function, int host_error)
{
    return std::string(function) + " failed: win_err = " + std::to_string(host_error) + "\n";
}

class PortIo : public ::testing::Test {
  protected:
    void SetUp() override
    {
        pf_port_io_set_provider(sim_port_io_provider);
        sim_port_io_register(unit, model);
        ASSERT_EQ(rtio_open(unit, &handle), 0);
    }
    void TearDown() override
    {
        // CloseOnce has already closed the handle, and closing RTIO_CLOSED returns
        // ERR_INVALID_PARAM, so the close is skipped then.
        if (handle != RTIO_CLOSED)
            rtio_close(&handle);
        sim_port_io_unregister(unit);
        pf_port_io_set_provider(nullptr);
    }

    const int unit = 3;
    std::shared_ptr<sim_port_io_model> model = std::make_shared<sim_port_io_model>();
    rtio_handle_t handle = RTIO_CLOSED;
};

TEST_F(PortIo, EachWidthAndDirectionSendsItsRecord)
{
    model->set_register(0x300, 0x12345678);
    std::uint8_t v8 = 0;
    std::int16_t v16 = 0;
    std::int32_t v32 = 0;
    ASSERT_EQ(rtio_in8(handle, 0x300, &v8), 0);
    ASSERT_EQ(rtio_in16(handle, 0x300, &v16), 0);
    ASSERT_EQ(rtio_in32(handle, 0x300, &v32), 0);
    // Narrower reads take the low bytes of 0x12345678.
    EXPECT_EQ(v8, 0x78);
    EXPECT_EQ(v16, 0x5678);
    EXPECT_EQ(v32, 0x12345678);
    model->set_register(0x302, 0xFFFF8001u);
    ASSERT_EQ(rtio_in16(handle, 0x302, &v16), 0);
    // The low 16 bits, 0x8001, read as a signed 16-bit value give -32767.
    EXPECT_EQ(v16, -32767);

    ASSERT_EQ(rtio_out8(handle, 0x300, 0x1FF), 0);
    ASSERT_EQ(rtio_out16(handle, 0x304, 0x12345), 0);
    ASSERT_EQ(rtio_out32(handle, 0x308, -2), 0);
    // Writes are cut to their width: 0x1FF becomes 0xFF, 0x12345 becomes 0x2345, and -2 becomes
    // 0xFFFFFFFE.
    EXPECT_EQ(model->get_register(0x300), 0xFFu);
    EXPECT_EQ(model->get_register(0x304), 0x2345u);
    EXPECT_EQ(model->get_register(0x308), 0xFFFFFFFEu);

    // One record for each call, in call order: reads carry value 0, and the two 16-bit reads share
    // an operation number.
    const sim_port_io_record_t expected[] = {
        {1, 0x300, 0},    {2, 0x300, 0},      {3, 0x300, 0},  {2, 0x302, 0},
        {4, 0x300, 0xFF}, {5, 0x304, 0x2345}, {6, 0x308, -2},
    };
    auto sent = model->requests();
    ASSERT_EQ(sent.size(), std::size(expected));
    for (std::size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sent[i].operation, expected[i].operation);
        EXPECT_EQ(sent[i].port, expected[i].port);
        EXPECT_EQ(sent[i].value, expected[i].value);
    }
}

TEST_F(PortIo, BadWidthOrClosedHandleNeverReachesTheDriver)
{
    std::int32_t value = 0;
    pm_test::PrintCapture print;
    // Widths 3 and 0 and a closed handle are refused before any request is sent or anything is
    // printed.
    EXPECT_EQ(rtio_in_out(0, handle, 0x300, &value, 3), ERR_INVALID_PARAM);
    EXPECT_EQ(rtio_in_out(1, handle, 0x300, &value, 0), ERR_INVALID_PARAM);
    EXPECT_EQ(rtio_in_out(0, RTIO_CLOSED, 0x300, &value, 1), ERR_INVALID_PARAM);
    rtio_handle_t closed = RTIO_CLOSED;
    EXPECT_EQ(rtio_close(&closed), ERR_INVALID_PARAM);
    EXPECT_TRUE(model->requests().empty());
    EXPECT_EQ(print.text(), "");
}

// A handle that was closed, or never given out, is not -1: it fails as the
// host fails a request or a close on a handle that is not open, and touches
// neither the device nor the handle.
TEST_F(PortIo, StaleHandlesFailLikeTheHostsRequests)
{
    rtio_handle_t other = RTIO_CLOSED;
    ASSERT_EQ(rtio_open(unit, &other), 0);
    rtio_handle_t copy = other;
    ASSERT_EQ(rtio_close(&other), 0);
    for (rtio_handle_t stale : {copy, rtio_handle_t{0}, handle + 1}) {
        SCOPED_TRACE(stale);
        pm_test::PrintCapture print;
        std::int32_t value = 0x55;
        EXPECT_EQ(rtio_in32(stale, 0x300, &value), ERR_RTIO);
        // A failed read leaves the caller's value untouched.
        EXPECT_EQ(value, 0x55);
        EXPECT_EQ(rtio_out8(stale, 0x300, 1), ERR_RTIO);
        rtio_handle_t h = stale;
        EXPECT_EQ(rtio_close(&h), ERR_CANT_CLOSE_DEVICE);
        // A failed close leaves the handle as it was, unlike the successful close in CloseOnce,
        // which sets it to RTIO_CLOSED.
        EXPECT_EQ(h, stale);
        EXPECT_EQ(print.text(), failure("rtio_in_out", host_bad_handle()) +
                                    failure("rtio_in_out", host_bad_handle()) +
                                    failure("rtio_close", host_bad_handle()));
    }
    EXPECT_TRUE(model->requests().empty());
    // The open handle beside them still works.
    EXPECT_EQ(rtio_out8(handle, 0x300, 7), 0);
    EXPECT_EQ(model->get_register(0x300), 7u);
}

TEST_F(PortIo, TheModelsFailuresAreTheHostsNumbers)
{
    model->set_register(0x300, 0x21);
    // While refusing, each call returns ERR_RTIO, and its message carries the host's number for an
    // I/O failure.
    model->refuse_requests(PF_ERR_IO);
    pm_test::PrintCapture print;
    std::uint8_t value = 0x55;
    EXPECT_EQ(rtio_in8(handle, 0x300, &value), ERR_RTIO);
    EXPECT_EQ(value, 0x55);
    EXPECT_EQ(rtio_out32(handle, 0x300, 1), ERR_RTIO);
    EXPECT_EQ(print.text(),
              failure("rtio_in_out", host_io_failure()) + failure("rtio_in_out", host_io_failure()));
    model->accept_requests();
    EXPECT_EQ(rtio_in8(handle, 0x300, &value), 0);
    EXPECT_EQ(value, 0x21);

    // A request that the driver does not know.
    rtio_request_t request{RTIO_READ8, 0x300, 0};
    std::size_t returned = 1;
    // Sent straight to the provider, an unknown control code returns the host's invalid-parameter
    // number, and returned is set back to 0 from 1.
    EXPECT_EQ(pf_port_io_control(handle, RTIO_IOCTL_CODE + 1, &request, sizeof request, &request,
                                 sizeof request, &returned),
              host_invalid_parameter());
    EXPECT_EQ(returned, 0u);
}

TEST_F(PortIo, CloseOnce)
{
    EXPECT_EQ(rtio_close(&handle), 0);
    EXPECT_EQ(handle, RTIO_CLOSED);
    EXPECT_EQ(rtio_close(&handle), ERR_INVALID_PARAM);
}

TEST(PortIoUnit, WithoutAModelDoesNotExist)
{
    pf_port_io_set_provider(sim_port_io_provider);
    pm_test::PrintCapture print;
    rtio_handle_t handle = 1234;
    // No model is registered for unit 9, so the open fails, the handle is reset from 1234 to
    // RTIO_CLOSED and the host's number is printed.
    EXPECT_EQ(rtio_open(9, &handle), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(handle, RTIO_CLOSED);
    EXPECT_EQ(print.text(), "rtio_open failed: win_err = 2\n");
    pf_port_io_set_provider(nullptr);
}

} // namespace
