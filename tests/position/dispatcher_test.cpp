/*
 * Drives the position-instrument dispatcher through pi_dmiCtrl_initDmi, pi_dmiCtrl_readPos and the
 * pi_dmiCtrl members. Every driver in pi_drivers is replaced by a fake that answers from the
 * global script fake and logs its calls, and the serial read-outs run on the ReadoutLine fixture's
 * simulators. The first reading starts an instrument that has not started and answers 0, its start
 * position. Later readings update si.posInstrPosition and convert it to the unit asked for. A
 * failure prints the driver wrapper's line and the entry point's line, reports HUGE_VAL, and
 * leaves the stored position and the started flag as they were. Tolvar and serial tdx counts
 * accumulate across counter wraps, and the sign depends on type and wavelength setting.
 */
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "motion/mc_seams.h"
#include "position/pi_dmi_ctrl.h"
#include "position/pi_driver_seams.h"
#include "tests/position/readout_fixture.h"

namespace {

// Drivers behind the seams that answer from a script and log their calls.
struct FakeDrivers {
    // Codes the fake open, init and read return; 0 is success.
    err_code_t open = 0;
    err_code_t init = 0;
    err_code_t read = 0;
    // Status the tolvar fakes hand back through their status argument.
    int status = 0;
    // Scripted readings, handed out in order from next; once they run out, each read gives 0.0.
    std::vector<double> values;
    std::size_t next = 0;
    // Space-separated log of driver calls in the order made, such as "open init read ".
    std::string calls;
    // Last reset argument an open or init received; -1 means none did, as on the tolvar path.
    int reset = -1;
};
// A global because the seams hold plain functions and captureless lambdas, which can reach test
// state only through a global.
FakeDrivers fake;

double next_value() { return fake.next < fake.values.size() ? fake.values[fake.next++] : 0.0; }

err_code_t fake_open(sysinfo_t* si)
{
    fake.calls += "open ";
    // Only a successful open hands out handle 1.
    if (fake.open == 0)
        si->posInstrHandle = 1;
    return fake.open;
}

err_code_t fake_init(sysinfo_t*, std::uint8_t reset)
{
    fake.calls += "init ";
    fake.reset = reset;
    return fake.init;
}

err_code_t fake_read(sysinfo_t*, double n, double* mm)
{
    fake.calls += "read ";
    // Every reading must be handed n of 1.0002714, the same factor the expected tolvar and tdx
    // millimetres divide by.
    EXPECT_EQ(n, 1.0002714);
    *mm = next_value();
    return fake.read;
}

void install_fakes()
{
    // Each install starts from an empty script and log, so one case never sees another's calls.
    fake = FakeDrivers{};
    pi_drivers.tolvar.init = [](sysinfo_t*, int* status) {
        fake.calls += "init ";
        *status = fake.status;
        return fake.init;
    };
    pi_drivers.tolvar.pos = [](sysinfo_t*, std::int32_t* count, int* status) {
        fake.calls += "read ";
        *count = static_cast<std::int32_t>(next_value());
        *status = fake.status;
        return fake.read;
    };
    pi_drivers.hbdmi.open = fake_open;
    pi_drivers.hbdmi.init = [](sysinfo_t* si) { return fake_init(si, 0); };
    pi_drivers.hbdmi.read_pos = [](sysinfo_t* si, int channel, double n, double* mm) {
        EXPECT_EQ(channel, 0);
        return fake_read(si, n, mm);
    };
    pi_drivers.zencoder.init = [](sysinfo_t* si) { return fake_init(si, 0); };
    pi_drivers.zencoder.read_pos = [](sysinfo_t* si) {
        double mm = 0;
        err_code_t err = fake_read(si, 1.0002714, &mm);
        // Like the driver it stands for, the zencoder seam writes the position only when the read
        // succeeded.
        if (err == 0)
            si->posInstrPosition = mm;
        return err;
    };
    // The library's display keeps no handle.
    pi_drivers.usded2.open = [](sysinfo_t*, std::uint8_t reset) {
        fake.calls += "open ";
        fake.reset = reset;
        return fake.open;
    };
    pi_drivers.usded2.pos = [](sysinfo_t* si, double* value) { return fake_read(si, 1.0002714, value); };
    // The four CAN types share the open, init and read fakes.
    pi_drivers.tdx77 = {fake_open, fake_init, fake_read};
    pi_drivers.vdx_tdx77 = {fake_open, fake_init, fake_read};
    pi_drivers.renishaw_stepnet = {fake_open, fake_init, fake_read};
    pi_drivers.stepnet = {fake_open, fake_init,
                          [](sysinfo_t* si, double* mm) { return fake_read(si, 1.0002714, mm); }};
}

// The wavelength the conversions below expect for wavelength setting 24.
constexpr double wavelength24 = 6.32991528e-07;

class Dispatcher : public pm_test::ReadoutLine {
  protected:
    void SetUp() override
    {
        ReadoutLine::SetUp();
        // Fakes are installed after the fixture's SetUp, so every test starts with an empty
        // script.
        install_fakes();
    }
    // A record as a new one of the type: what the last one owned is freed.
    void fresh(std::int32_t type)
    {
        // sys_start_record frees what the previous type left in the record. The second init then
        // leaves a blank record for the new type, and the fakes are reset with it.
        sb_init_sysinfo(&si);
        sys_start_record(&si);
        sb_init_sysinfo(&si);
        si.posInstrType = type;
        install_fakes();
    }
    // Reads through the public entry point in unit 19, millimetres, and returns whatever position
    // it reported, HUGE_VAL on failure.
    double read_mm(err_code_t expected = 0)
    {
        double pos = 0;
        EXPECT_EQ(pi_dmiCtrl_readPos(&si, 19, &pos), expected);
        return pos;
    }
};

TEST_F(Dispatcher, StartAndReadOfEveryTypeBehindTheSeams)
{
    struct Case {
        std::int32_t type;
        std::vector<double> values; // what the driver reads, in order
        const char* calls;          // by the first two readings
        double second;              // the second answer, in millimetres
    };
    // Tolvar reads the count -1000 and, on the fresh record, flips its sign. The second answer is
    // therefore 1000 counts of wavelength24 / (1.0002714 · 254) metres, shown in millimetres.
    const double tolvar_mm = wavelength24 / (1.0002714 * 254) * 1000 * 1000;
    // Zencoder and usded2 read once to take their zero, so their second answer is 12.5 − 10.0 =
    // 2.5. The others start without reading; on the fresh record hbdmi, tdx77 and vdx_tdx77 report
    // 2.5 as -2.5.
    const Case cases[] = {
        {POSINSTR_TOLVAR, {-1000}, "init read ", tolvar_mm},
        {POSINSTR_HBDMI, {2.5}, "open init read ", -2.5},
        {POSINSTR_ZENCODER, {10.0, 12.5}, "init read read ", 2.5},
        {POSINSTR_USDED2, {10.0, 12.5}, "open read read ", 2.5},
        {POSINSTR_TDX77, {2.5}, "open init read ", -2.5},
        {POSINSTR_VDXTDX77, {2.5}, "open init read ", -2.5},
        {POSINSTR_RENISHAW_STEPNET, {2.5}, "open init read ", 2.5},
        {POSINSTR_STEPNET, {-1.5}, "open init read ", -1.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        fresh(c.type);
        fake.values = c.values;
        // The first answer is the start position, whatever the instrument reads.
        EXPECT_EQ(read_mm(), 0.0);
        EXPECT_EQ(si.posInstrInitialised, 1);
        // Tolvar's init takes no reset argument, so reset stays -1; every other type is started
        // with reset 0.
        EXPECT_EQ(fake.reset, c.type == POSINSTR_TOLVAR ? -1 : 0);
        EXPECT_NEAR(read_mm(), c.second, 1e-12);
        EXPECT_EQ(fake.calls, c.calls);
        // A clean start and reading print nothing.
        EXPECT_EQ(print.text(), "");
    }
}

TEST_F(Dispatcher, TypesWithoutAnInstrumentAndMissingArguments)
{
    // None of these type numbers has an instrument; they include 0, a negative value and one far
    // out of range.
    for (std::int32_t type : {0, 5, 13, -1, 1000}) {
        SCOPED_TRACE(type);
        si.posInstrType = type;
        EXPECT_EQ(pi_dmiCtrl_initDmi(&si, 1), ERR_NO_ACTIVE_DMI_FOR_INSTR);
        EXPECT_EQ(si.posInstrInitialised, 0);
        // The reading tries the start again, fails the same way and reports HUGE_VAL.
        EXPECT_EQ(read_mm(ERR_NO_ACTIVE_DMI_FOR_INSTR), HUGE_VAL);
        EXPECT_EQ(pi_dmiCtrl::readPos(&si), ERR_NO_ACTIVE_DMI_FOR_INSTR);
        EXPECT_EQ(pi_dmiCtrl::convertPos(&si, 19), HUGE_VAL);
        std::string expected = "pi_dmiCtrl_initDmi: ERR_NO_ACTIVE_DMI_FOR_INSTR\n";
        // For a nonzero type the reading's retried start adds a second start line. For type 0 the
        // text instead holds one start line and two reading lines.
        expected += type == 0 ? "" : expected;
        EXPECT_EQ(print.text(), expected + "pi_dmiCtrl_readPos: ERR_NO_ACTIVE_DMI_FOR_INSTR\n" +
                                    (type == 0 ? "pi_dmiCtrl_readPos: ERR_NO_ACTIVE_DMI_FOR_INSTR\n" : ""));
        print.clear();
    }
    double pos = 0;
    EXPECT_EQ(pi_dmiCtrl_initDmi(nullptr, 0), ERR_NO_ACTIVE_DMI_FOR_INSTR);
    EXPECT_EQ(pi_dmiCtrl_readPos(nullptr, 19, &pos), ERR_NO_ACTIVE_DMI_FOR_INSTR);
    // A null record gets no start, and the position is still set to HUGE_VAL.
    EXPECT_EQ(pos, HUGE_VAL);
    si.posInstrType = POSINSTR_STEPNET;
    // A null result pointer is refused; the empty call log shows that no driver was reached by any
    // of these calls.
    EXPECT_EQ(pi_dmiCtrl_readPos(&si, 19, nullptr), ERR_BAD_PARAM);
    EXPECT_EQ(print.text(), "pi_dmiCtrl_initDmi: ERR_NO_ACTIVE_DMI_FOR_INSTR\n"
                            "pi_dmiCtrl_readPos: ERR_NO_ACTIVE_DMI_FOR_INSTR\n"
                            "pi_dmiCtrl_readPos: ERR_BAD_PARAM\n");
    EXPECT_EQ(fake.calls, "");
}

// A driver's failure passes up with its own line and the dispatcher's; the
// start is tried again by the next reading.
TEST_F(Dispatcher, DriverFailuresAndTheirLines)
{
    struct Case {
        std::int32_t type;
        // Member pointer to the FakeDrivers code made to fail; null means the failure comes from
        // status alone.
        err_code_t FakeDrivers::*failing;
        int status;
        err_code_t result;
        std::string printed;
    };
    const Case cases[] = {
        {POSINSTR_TDX77, &FakeDrivers::open, 0, ERR_WRONG_INSTR_BOARD,
         "pi_dmiCtrl::initTdx77 - Error calling pi_tdx77_open: ERR_WRONG_INSTR_BOARD\n"},
        {POSINSTR_VDXTDX77, &FakeDrivers::init, 0, ERR_POS_INSTR_INIT,
         "pi_dmiCtrl::initVdxTdx77 - Error calling pi_vdx_tdx77_init: ERR_POS_INSTR_INIT\n"},
        {POSINSTR_RENISHAW_STEPNET, &FakeDrivers::open, 0, ERR_INVALID_PARAM,
         "pi_dmiCtrl::initRenishawStepnet - Error calling pi_renishaw_stepnet_open: ERR_INVALID_PARAM\n"},
        {POSINSTR_STEPNET, &FakeDrivers::init, 0, ERR_CAN_SDO_DMI_ERROR,
         "pi_dmiCtrl::initStepnet - Error calling pi_stepnet_init: ERR_CAN_SDO_DMI_ERROR\n"},
        {POSINSTR_HBDMI, &FakeDrivers::open, 0, ERR_HBDMI_CONFIG,
         "pi_dmiCtrl::initHbdmi - Error calling pi_hbdmi_open: ERR_HBDMI_CONFIG\n"},
        {POSINSTR_HBDMI, &FakeDrivers::init, 0, ERR_INVALID_PARAM,
         "pi_dmiCtrl::initHbdmi - Error calling pi_hbdmi_init: ERR_INVALID_PARAM\n"},
        // Whatever the library answered, the start says the display cannot be reached.
        {POSINSTR_USDED2, &FakeDrivers::open, 0, ERR_CANT_ACCESS_USDED2,
         "pi_dmiCtrl::initUsded2 - Error calling pi_usded2_open: ERR_POS_INSTR_COMM\n"},
        {POSINSTR_TOLVAR, &FakeDrivers::init, 0, ERR_WRONG_INSTR_BOARD,
         "pi_dmiCtrl::initTolvar - Error calling pi_tolvar_init: ERR_WRONG_INSTR_BOARD\n"},
        {POSINSTR_TOLVAR, nullptr, 3, ERR_POS_INSTR_READ,
         "pi_dmiCtrl::initTolvar - pi_tolvar_init status: 3\n"},
        // A start-from-zero instrument whose first reading fails does not start.
        {POSINSTR_USDED2, &FakeDrivers::read, 0, ERR_POS_INSTR_COMM,
         "pi_dmiCtrl::readPosUsded2 - Error calling pi_usded2_pos: ERR_POS_INSTR_COMM\n"
         "pi_dmiCtrl_readPos: ERR_POS_INSTR_COMM\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.printed);
        fresh(c.type);
        fake.status = c.status;
        // usded2's open is the one case where the fake's code and the returned code differ. The
        // fake fails with ERR_POS_INSTR_COMM, and the start answers ERR_CANT_ACCESS_USDED2.
        err_code_t failure = c.result == ERR_CANT_ACCESS_USDED2 ? ERR_POS_INSTR_COMM : c.result;
        if (c.failing != nullptr)
            fake.*c.failing = failure;
        EXPECT_EQ(read_mm(c.result), HUGE_VAL);
        EXPECT_EQ(si.posInstrInitialised, 0);
        // Each failure prints the wrapper's line, then the entry point's line with the returned
        // code.
        EXPECT_EQ(print.text(), c.printed + "pi_dmiCtrl_initDmi: " + err_name(c.result) + "\n");
        print.clear();
        std::string first = fake.calls;
        // With every fake back to success, the next reading retries and completes the start.
        fake = FakeDrivers{};
        EXPECT_EQ(read_mm(), 0.0);
        EXPECT_EQ(si.posInstrInitialised, 1);
        // An instrument that opened is not opened again.
        if (first.find("init ") != std::string::npos && c.type != POSINSTR_TOLVAR) {
            EXPECT_EQ(fake.calls.find("open"), std::string::npos);
        }
    }
}

TEST_F(Dispatcher, ReadingFailuresKeepThePosition)
{
    struct Case {
        std::int32_t type;
        std::string printed;
    };
    const Case cases[] = {
        {POSINSTR_HBDMI, "pi_dmiCtrl::readPosHbdmi - Error calling pi_hbdmi_read_pos: ERR_POS_INSTR_READ\n"},
        {POSINSTR_TDX77, "pi_dmiCtrl::readPosTdx77 - Error calling pi_tdx77_read_pos: ERR_POS_INSTR_READ\n"},
        {POSINSTR_VDXTDX77,
         "pi_dmiCtrl::readPosVdxTdx77 - Error calling pi_vdx_tdx77_read_pos: ERR_POS_INSTR_READ\n"},
        {POSINSTR_RENISHAW_STEPNET, "pi_dmiCtrl::readRenishawStepnet - Error calling "
                                    "pi_renishaw_stepnet_read_pos: ERR_POS_INSTR_READ\n"},
        {POSINSTR_STEPNET,
         "pi_dmiCtrl::readStepnet - Error calling pi_stepnet_read_pos: ERR_POS_INSTR_READ\n"},
        {POSINSTR_TOLVAR, "pi_dmiCtrl::readPosTolvar - Error calling pi_tolvar_pos: ERR_POS_INSTR_READ\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        fresh(c.type);
        // These starts read nothing, so readPos takes -4, and that is the position the failing
        // reading must keep.
        fake.values = {-4.0, 9.0};
        EXPECT_EQ(read_mm(), 0.0);
        EXPECT_EQ(pi_dmiCtrl::readPos(&si), 0);
        const double kept = si.posInstrPosition;
        fake.read = ERR_POS_INSTR_READ;
        // The failed reading reports HUGE_VAL and both lines, but the stored position is
        // untouched.
        EXPECT_EQ(read_mm(ERR_POS_INSTR_READ), HUGE_VAL);
        EXPECT_EQ(si.posInstrPosition, kept);
        EXPECT_EQ(print.text(), c.printed + "pi_dmiCtrl_readPos: ERR_POS_INSTR_READ\n");
        print.clear();
    }
}

// A driver that answers success without a number has read nothing.
TEST_F(Dispatcher, AReadingThatIsNoNumberIsAnError)
{
    // Each of +HUGE_VAL, -HUGE_VAL and NaN is refused even though the driver answered success.
    for (double bad : {HUGE_VAL, -HUGE_VAL, double(NAN)}) {
        SCOPED_TRACE(bad);
        fresh(POSINSTR_STEPNET);
        fake.values = {1.0, bad};
        EXPECT_EQ(read_mm(), 0.0);
        // The stepnet start reads nothing, so 1.0 is the first value used.
        EXPECT_EQ(read_mm(), 1.0);
        EXPECT_EQ(read_mm(ERR_POS_INSTR_READ), HUGE_VAL);
        EXPECT_EQ(si.posInstrPosition, 1.0);
        EXPECT_EQ(print.text(), "pi_dmiCtrl_readPos: ERR_POS_INSTR_READ\n");
        print.clear();
    }
    // At the start, too: the display's first reading is its zero.
    si.posInstrType = POSINSTR_USDED2;
    si.posInstrInitialised = 0;
    fake = FakeDrivers{};
    // The display's start takes its zero from a reading, so a non-number there fails the start and
    // leaves it unstarted.
    fake.values = {HUGE_VAL};
    EXPECT_EQ(read_mm(ERR_POS_INSTR_READ), HUGE_VAL);
    EXPECT_EQ(si.posInstrInitialised, 0);
}

TEST_F(Dispatcher, SignRuleByWavelength)
{
    struct Case {
        std::int32_t type;
        std::uint8_t wavelength;
        double sign;
    };
    const Case cases[] = {
        {POSINSTR_HBDMI, 24, -1},   {POSINSTR_HBDMI, 25, 1},   {POSINSTR_TDX77, 25, 1},
        {POSINSTR_VDXTDX77, 25, 1}, {POSINSTR_STEPNET, 24, 1}, {POSINSTR_RENISHAW_STEPNET, 24, 1},
        {POSINSTR_TOLVAR, 24, -1},  {POSINSTR_TOLVAR, 25, 1},
    };
    for (const Case& c : cases) {
        // The trace shows type and wavelength in one number, the type times 100 plus the setting.
        SCOPED_TRACE(c.type * 100 + c.wavelength);
        fresh(c.type);
        si.posInstrWavelength = c.wavelength;
        fake.values = {40.0};
        // The start is made directly with initDmi; readPos then reads the scripted 40 once.
        ASSERT_EQ(pi_dmiCtrl_initDmi(&si, 0), 0);
        ASSERT_EQ(pi_dmiCtrl::readPos(&si), 0);
        // Only hbdmi and tolvar at setting 24 flip the sign; the other cases keep it.
        EXPECT_EQ(si.posInstrPosition, c.sign * 40.0);
    }
}

TEST_F(Dispatcher, UnitConversions)
{
    si.posInstrType = POSINSTR_STEPNET;
    fake.values = {25.4};
    // The stepnet record starts, then readPos stores 25.4 mm, which each unit below converts.
    EXPECT_EQ(read_mm(), 0.0);
    ASSERT_EQ(pi_dmiCtrl::readPos(&si), 0);
    struct Case {
        int unit;
        double value;
    };
    // What 25.4 mm becomes in each unit code: 14 gives 1 (inches), 19 millimetres, 17 micrometres,
    // 15 metres, 22 nanometres and 20 thousandths of an inch.
    const Case cases[] = {{14, 1.0}, {19, 25.4}, {17, 25400.0}, {15, 0.0254}, {22, 25.4e6}, {20, 1000.0}};
    for (const Case& c : cases)
        EXPECT_NEAR(pi_dmiCtrl::convertPos(&si, c.unit), c.value, 1e-9 * c.value) << c.unit;
    // A unit the conversion does not know is an error, not a number.
    for (int unit : {23, 40, 0, 11 - 1}) {
        SCOPED_TRACE(unit);
        // A value is queued in case a reading happens; the unit check must still fail with
        // HUGE_VAL and one line.
        fake.values.push_back(25.4);
        double pos = 0;
        EXPECT_EQ(pi_dmiCtrl_readPos(&si, unit, &pos), ERR_PARAM_OUT_OF_RANGE);
        EXPECT_EQ(pos, HUGE_VAL);
        EXPECT_EQ(print.text(), "pi_dmiCtrl_readPos: ERR_PARAM_OUT_OF_RANGE\n");
        print.clear();
    }
    // Counts go by the wavelength and the refractive index: 254 or 256 per
    // fringe, by type.
    si.posInstrPosition = 1000;
    si.posInstrRefIndex = 1.0;
    si.posInstrType = POSINSTR_TOLVAR;
    // Tolvar at index 1: 1000 counts × wavelength24 / 254 metres, times 1000 to give millimetres.
    EXPECT_NEAR(pi_dmiCtrl::convertPos(&si, 19), wavelength24 / 254 * 1e6, 1e-15);
    si.posInstrType = POSINSTR_TDX;
    // Tdx uses 256 counts per fringe for the same 1000 counts.
    EXPECT_NEAR(pi_dmiCtrl::convertPos(&si, 19), wavelength24 / 256 * 1e6, 1e-15);
    si.posInstrWavelength = 25;
    // Setting 25 has its own wavelength, and unit 14 turns metres into inches by the factor
    // 39.37007874015748.
    EXPECT_NEAR(pi_dmiCtrl::convertPos(&si, 14), 6.32991501e-07 / 256 * 1000 * 39.37007874015748, 1e-15);
    si.posInstrWavelength = 26;
    // An unknown wavelength setting gives HUGE_VAL, not a number.
    EXPECT_EQ(pi_dmiCtrl::convertPos(&si, 19), HUGE_VAL);
}

TEST_F(Dispatcher, TolvarCountsAccumulateAcrossTheWrap)
{
    struct Case {
        std::int32_t last;
        std::int32_t count;
        std::uint8_t wavelength;
        double moved;
    };
    // 10 to 15 moves +5, or -5 at setting 24. 2147483600 to 50 moves 98, which is 50 − 2147483600
    // + 2^31. 2147483600 to -2147483600 moves 96, the difference plus 2^32. 50 to 2147483600 moves
    // -98, the difference minus 2^31.
    const Case cases[] = {
        {10, 15, 25, 5},           {10, 15, 24, -5},
        {2147483600, 50, 25, 98},  {2147483600, -2147483600, 25, 96},
        {50, 2147483600, 25, -98},
    };
    si.posInstrType = POSINSTR_TOLVAR;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.last) + " to " + std::to_string(c.count));
        fake = FakeDrivers{};
        fake.values = {static_cast<double>(c.count)};
        si.posInstrLastCount = c.last;
        si.posInstrPosition = 1000;
        // The last count is marked trusted, so the new count is added as a difference from it.
        si.posInstrCountValid = 1;
        si.posInstrWavelength = c.wavelength;
        EXPECT_EQ(pi_dmiCtrl::readPosTolvar(&si), 0);
        // The exact comparison holds because every value here is an integer well within a double's
        // exact range.
        EXPECT_EQ(si.posInstrPosition, 1000 + c.moved);
        EXPECT_EQ(si.posInstrLastCount, c.count);
    }
}

TEST_F(Dispatcher, TolvarStatusAndLostCounts)
{
    si.posInstrType = POSINSTR_TOLVAR;
    si.posInstrWavelength = 25;
    // Status 2 fails a reading while the count is trusted.
    fake.values = {20};
    fake.status = 2;
    EXPECT_EQ(pi_dmiCtrl::readPosTolvar(&si), ERR_POS_INSTR_READ);
    // The failed reading does not keep 20 as the last count.
    EXPECT_EQ(si.posInstrLastCount, 0);
    EXPECT_EQ(print.text(), "pi_dmiCtrl::readPosTolvar - Error reading the position instrument\n");
    // A jump of a quarter of the counter loses the trust; status 2 no
    // longer fails then.
    fake = FakeDrivers{};
    fake.status = 2;
    fake.values = {0x40000000};
    EXPECT_EQ(pi_dmiCtrl::readPosTolvar(&si), 0);
    EXPECT_EQ(si.posInstrCountValid, 0);
    // With trust lost, the count itself becomes the position rather than a difference.
    EXPECT_EQ(si.posInstrPosition, 0x40000000);
    // Status 1 marks the reading; the same count changes nothing.
    fake = FakeDrivers{};
    fake.status = 1;
    fake.values = {0x40000000};
    EXPECT_EQ(pi_dmiCtrl::readPosTolvar(&si), 0);
    // The reading still succeeds but is marked not ok.
    EXPECT_EQ(si.posInstrReadingOk, 0);
    EXPECT_EQ(si.posInstrPosition, 0x40000000);
}

// The serial read-outs behind the dispatcher, on their simulators.
TEST_F(Dispatcher, HeidAndMetronicsStartFromZero)
{
    for (std::int32_t type : {POSINSTR_HEID, POSINSTR_METRONICS}) {
        SCOPED_TRACE(type);
        use(type);
        // The start checks the read-out, then takes its zero.
        heid.display().script({"+0001.0", "+0010.0000", "+  12.5", "- 1.0"});
        metronics.display().script({"1.0 mm", "10.0 mm", "12.5 mm", "-1.0 mm"});
        // No port is open before the first reading.
        EXPECT_EQ(si.posInstrHandle, -1);
        EXPECT_EQ(read_mm(), 0.0);
        EXPECT_NE(si.posInstrHandle, -1);
        EXPECT_EQ(si.posInstrZeroOffset, 10.0);
        EXPECT_EQ(read_mm(), 2.5);
        EXPECT_EQ(read_mm(), -11.0);
        EXPECT_EQ(print.text(), "");
        // The line and port are shut and the flag cleared so that the next type starts from
        // scratch.
        line.stop();
        pi_serial_close(&si);
        si.posInstrInitialised = 0;
    }
}

TEST_F(Dispatcher, TdxCountsAndTheirStatus)
{
    use(POSINSTR_TDX);
    // The start takes one status and no count; each later reading takes one status and one count.
    tdx.status().script({"0", "0", "0", "0", "64", "64", "32"});
    tdx.counts().script({"100", "150", "-2147483600", "-100", "7"});
    EXPECT_EQ(read_mm(), 0.0);
    struct Step {
        double position; // in counts, after the reading
        std::int32_t last;
    };
    // With the sign at -1, count 100 from last 0 moves to -100, and 150 moves a further -50.
    const Step steps[] = {
        {-100, 100},
        {-150, 150},
        // Status 0 across the 32-bit boundary: two's complement.
        {-150 - (-2147483600.0 - 150 + 4294967296.0), -2147483600},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(pi_dmiCtrl::readPos(&si), 0);
        EXPECT_EQ(si.posInstrPosition, s.position);
        EXPECT_EQ(si.posInstrLastCount, s.last);
    }
    // The device starts again from zero after an overflow.
    double before = si.posInstrPosition;
    ASSERT_EQ(pi_dmiCtrl::readPos(&si), 0);
    // Status 64 marks an overflow. -2147483600 + 2^31 is 48, so the count moved from 48 to -100, a
    // change of -148 that the sign makes +148.
    EXPECT_EQ(si.posInstrPosition, before - (-100 - (-2147483600 + 2147483648.0)));
    si.posInstrLastCount = 2147483600;
    before = si.posInstrPosition;
    ASSERT_EQ(pi_dmiCtrl::readPos(&si), 0);
    // From last 2147483600 the counter runs 47 to 2147483647 and then 7 more, 54 in all, which the
    // sign subtracts.
    EXPECT_EQ(si.posInstrPosition, before - (2147483647.0 - 2147483600 + 7));
    // Any other status is no reading.
    before = si.posInstrPosition;
    // The script's last status, 32, is neither 0 nor 64, so the reading fails and keeps position
    // and last count.
    EXPECT_EQ(pi_dmiCtrl::readPos(&si), ERR_POS_INSTR_READ);
    EXPECT_EQ(si.posInstrPosition, before);
    EXPECT_EQ(si.posInstrLastCount, 7);
    EXPECT_EQ(print.text(),
              "pi_dmiCtrl::readPosTdx - pi_tdx_pos status: 4\npi_dmiCtrl_readPos: ERR_POS_INSTR_READ\n");
    // 1000 counts in millimetres, 256 per fringe.
    si.posInstrPosition = 1000;
    double pos = 0;
    tdx.counts().set("7");
    tdx.status().set("0");
    EXPECT_EQ(pi_dmiCtrl_readPos(&si, 19, &pos), 0);
    // Count 7 equals the last count, so nothing moves. The stored 1000 counts convert at 256 per
    // fringe with n of 1.0002714.
    EXPECT_NEAR(pos, wavelength24 / (1.0002714 * 256) * 1000 * 1000, 1e-12);
}

TEST_F(Dispatcher, SerialStartFailures)
{
    struct Case {
        std::int32_t type;
        std::string printed;
    };
    const Case cases[] = {
        {POSINSTR_TDX, "pi_dmiCtrl::initTdx - pi_tdx_init status: 1\n"},
        {POSINSTR_HEID, "pi_dmiCtrl::initHeid - pi_heid_init status: 1\n"},
        {POSINSTR_METRONICS,
         "metronics_read_pos: received empty string\n"
         "pi_dmiCtrl::initMetronics - Error calling pi_metronics_init: ERR_POS_INSTR_COMM\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        use(c.type);
        // Each simulator is given a reply that fails its start: a status of 256, a non-number
        // display and an empty reply.
        tdx.status().set("256");
        heid.display().set("none");
        metronics.display().set("");
        // Metronics fails on the empty reply as a communication error; the others fail as a bad
        // read.
        const err_code_t result = c.type == POSINSTR_METRONICS ? ERR_POS_INSTR_COMM : ERR_POS_INSTR_READ;
        EXPECT_EQ(pi_dmiCtrl_initDmi(&si, 0), result);
        EXPECT_EQ(si.posInstrInitialised, 0);
        EXPECT_EQ(print.text(), c.printed + "pi_dmiCtrl_initDmi: " + err_name(result) + "\n");
        print.clear();
        line.stop();
        pi_serial_close(&si);
    }
    // A port that does not open.
    ASSERT_EQ(sb_set_text(&si.posInstrDevice, "/nonexistent/readout"), 0);
    si.posInstrType = POSINSTR_TDX;
    EXPECT_EQ(pi_dmiCtrl_initDmi(&si, 0), ERR_POS_INSTR_COMM);
    EXPECT_EQ(si.posInstrHandle, -1);
    EXPECT_EQ(print.text(), "pi_dmiCtrl::initTdx - Error calling pi_tdx_open: ERR_POS_INSTR_COMM\n"
                            "pi_dmiCtrl_initDmi: ERR_POS_INSTR_COMM\n");
}

// Smart Z homing in the motion layer reads the instrument once it has started.
TEST_F(Dispatcher, AStartedInstrumentServesTheMotionLayer)
{
    fresh(POSINSTR_STEPNET);
    fake.values = {12.5};
    // Before a start, the motion layer's reading seam answers ERR_MC_NOT_AVAIL.
    EXPECT_EQ(mc_seam_pi_read_pos(&si, 0, nullptr), ERR_MC_NOT_AVAIL);
    ASSERT_EQ(pi_dmiCtrl_initDmi(&si, 0), 0);
    // A successful start points the motion layer's reading seam at pi_dmiCtrl_readPos.
    EXPECT_EQ(gl_McSeams.pi_read_pos, &pi_dmiCtrl_readPos);
}

} // namespace
