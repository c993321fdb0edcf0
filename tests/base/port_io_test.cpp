#include "base/port_io.h"

#include <memory>

#include <gtest/gtest.h>

#include "sim/port_io_model.h"
#include "tests/support/support.h"

namespace {

class PortIo : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sim_port_io_register(unit, model);
        ASSERT_EQ(rtio_open(unit, &handle), 0);
    }
    void TearDown() override
    {
        if (handle != RTIO_CLOSED)
            rtio_close(&handle);
        sim_port_io_unregister(unit);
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
    EXPECT_EQ(v8, 0x78);
    EXPECT_EQ(v16, 0x5678);
    EXPECT_EQ(v32, 0x12345678);
    model->set_register(0x302, 0xFFFF8001u);
    ASSERT_EQ(rtio_in16(handle, 0x302, &v16), 0);
    EXPECT_EQ(v16, -32767);

    ASSERT_EQ(rtio_out8(handle, 0x300, 0x1FF), 0);
    ASSERT_EQ(rtio_out16(handle, 0x304, 0x12345), 0);
    ASSERT_EQ(rtio_out32(handle, 0x308, -2), 0);
    EXPECT_EQ(model->get_register(0x300), 0xFFu);
    EXPECT_EQ(model->get_register(0x304), 0x2345u);
    EXPECT_EQ(model->get_register(0x308), 0xFFFFFFFEu);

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

TEST_F(PortIo, BadWidthOrHandleNeverReachesTheDriver)
{
    std::int32_t value = 0;
    pm_test::PrintCapture print;
    EXPECT_EQ(rtio_in_out(0, handle, 0x300, &value, 3), ERR_INVALID_PARAM);
    EXPECT_EQ(rtio_in_out(1, handle, 0x300, &value, 0), ERR_INVALID_PARAM);
    for (rtio_handle_t h : {RTIO_CLOSED, rtio_handle_t{0}, handle + 1})
        EXPECT_EQ(rtio_in_out(0, h, 0x300, &value, 1), ERR_INVALID_PARAM);
    EXPECT_TRUE(model->requests().empty());
    EXPECT_EQ(print.text(), "");
}

TEST_F(PortIo, ARefusedRequestIsAnError)
{
    model->refuse_requests(5);
    pm_test::PrintCapture print;
    std::uint8_t value = 0x55;
    EXPECT_EQ(rtio_in8(handle, 0x300, &value), ERR_RTIO);
    EXPECT_EQ(value, 0x55);
    EXPECT_EQ(rtio_out32(handle, 0x300, 1), ERR_RTIO);
    EXPECT_EQ(print.text(), "rtio_in_out failed: win_err = 5\nrtio_in_out failed: win_err = 5\n");
}

TEST_F(PortIo, CloseOnce)
{
    rtio_handle_t copy = handle;
    EXPECT_EQ(rtio_close(&handle), 0);
    EXPECT_EQ(handle, RTIO_CLOSED);
    EXPECT_EQ(rtio_close(&handle), ERR_INVALID_PARAM);
    EXPECT_EQ(rtio_close(&copy), ERR_INVALID_PARAM);
    std::int32_t value = 0;
    EXPECT_EQ(rtio_in32(copy, 0x300, &value), ERR_INVALID_PARAM);
}

TEST(PortIoUnit, WithoutAModelDoesNotExist)
{
    pm_test::PrintCapture print;
    rtio_handle_t handle = 1234;
    EXPECT_EQ(rtio_open(9, &handle), ERR_CANT_OPEN_FILE);
    EXPECT_EQ(handle, RTIO_CLOSED);
    EXPECT_EQ(print.text(), "rtio_open failed: win_err = 2\n");
}

} // namespace
