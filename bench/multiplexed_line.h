// A serial device on a simulated line, its port open and registered with the
// device multiplexer as an instrument board, for the benchmarks that wait on
// it; failure() says why it is not, and the benchmark skips.
#pragma once

#include <string>

#include "base/serial.h"
#include "instrument/dev_cntrl.h"
#include "sim/serial_line.h"

class MultiplexedLine {
  public:
    MultiplexedLine()
    {
        failure_ = line_.unsupported();
        if (failure_.empty() && (sio_open(line_.port_name().c_str(), &port_) != 0 || dev_init_cntrl(1) != 0 ||
                                 dev_add_device(DEV_TYPE_INSTR_BOARD, port_, nullptr) != 0))
            failure_ = "the line could not be registered";
    }
    ~MultiplexedLine()
    {
        dev_close_cntrl();
        sio_close(&port_);
    }
    MultiplexedLine(const MultiplexedLine&) = delete;
    MultiplexedLine& operator=(const MultiplexedLine&) = delete;

    const std::string& failure() const { return failure_; }
    sim_serial_line& line() { return line_; }
    // Takes away the one byte that made the device ready.
    void consume()
    {
        char byte = 0;
        std::size_t read = 0;
        sio_read_data(port_, &byte, 1, &read);
    }

  private:
    sim_serial_line line_;
    sio_handle_t port_ = SIO_CLOSED;
    std::string failure_;
};
