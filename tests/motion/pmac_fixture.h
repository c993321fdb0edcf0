// A motion-info record of the PMAC kind attached to a system record, over
// the PMAC library stand-in.
#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "config/sysinfo.h"
#include "motion/drivers/pmac_access.h"
#include "motion/drivers/pmac_open.h"
#include "motion/mc_info.h"
#include "sim/pmac_client.h"
#include "tests/support/support.h"

struct pmac_record_t {
    std::unique_ptr<sysinfo_t> si = std::make_unique<sysinfo_t>();
    mc_info_t m{};

    pmac_record_t()
    {
        m.handle = -1;
        m.kind = MC_KIND_PMAC;
        si->motionCtrlInfo = &m;
    }
};

// The stand-in, with the print hook captured.
class PmacStandInTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(pmac.failure(), ""); }

    void set_firmware(std::int32_t board, int major, int minor)
    {
        ASSERT_TRUE(pmac.set_var(board, 'P', 1, std::to_string(major)));
        ASSERT_TRUE(pmac.set_var(board, 'P', 2, std::to_string(minor)));
    }

    sim_pmac_client pmac;
    pm_test::PrintCapture print;
};

class PmacRecordTest : public PmacStandInTest {
  protected:
    // Opens the record's board and starts the log afresh.
    void open(pmac_record_t& r, const char* device)
    {
        ASSERT_EQ(mc_open_comm_pmac(r.si.get(), device, false, false), 0);
        pmac.mark_log();
        print.clear();
    }

    pmac_record_t rec;
};

inline const std::vector<std::string> pmac_writes = {"PmacSetVariableLong", "PmacSetVariableDouble"};
