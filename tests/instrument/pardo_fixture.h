// The Pardo register model on the port-I/O provider for the life of a test,
// with the library's board layer closed and the provider taken back after it.
#pragma once

#include <memory>

#include "instrument/board/pardo_regs.h"
#include "platform/port_io.h"
#include "sim/pardo_board_model.h"

namespace pm_test {

class PardoOnPorts {
  public:
    PardoOnPorts()
    {
        pf_port_io_set_provider(sim_port_io_provider);
        sim_port_io_register(0, board);
        pardoSetVerbose(0);
    }
    ~PardoOnPorts()
    {
        pardoHwDone();
        sim_port_io_unregister(0);
        pf_port_io_set_provider(nullptr);
    }
    PardoOnPorts(const PardoOnPorts&) = delete;
    PardoOnPorts& operator=(const PardoOnPorts&) = delete;

    std::shared_ptr<sim_pardo_board> board = std::make_shared<sim_pardo_board>();
};

} // namespace pm_test
