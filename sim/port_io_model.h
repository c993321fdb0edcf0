// Stand-in for the port-I/O driver: a model of a board's I/O port registers,
// registered for a driver unit by a test or a board simulator and found
// through sim_port_io_provider, which the test installs as the platform's
// port-I/O provider. It answers each request record like the driver: a read
// gives the port's content, a write stores it, a refusal fails the request.
// It logs every request record, and the log keeps its newest part within
// sim_log_bound_bytes (sim/bounded_log.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/port_io.h"
#include "platform/system_error.h"
#include "sim/bounded_log.h"

// The one I/O control code of the driver.
constexpr std::uint32_t sim_port_io_control_code = 0x9C4A2800;

// The driver's request record: operation 1, 2, 3 read 8, 16, 32 bits and
// 4, 5, 6 write them; the value goes in with a write and comes back with a read.
struct sim_port_io_record_t {
    std::int32_t operation;
    std::int32_t port;
    std::int32_t value;
};
static_assert(sizeof(sim_port_io_record_t) == 12);

class sim_port_io_model : public pf_port_io_device {
  public:
    // One control request as the driver receives it; 0, or the host's error
    // number with which the request fails.
    int request(std::uint32_t code, const void* in, std::size_t in_size, void* out, std::size_t out_size,
                std::size_t* returned) final;

    // Scenario controls for tests.
    void set_register(std::uint32_t port, std::uint32_t value);
    std::uint32_t get_register(std::uint32_t port) const;
    // Every later request fails as the host's driver fails for this kind of
    // failure, until accept_requests.
    void refuse_requests(pf_error_kind_t kind);
    void accept_requests();
    // The records received, as they arrived: the newest of them within
    // sim_log_bound_bytes (sim/bounded_log.h).
    std::vector<sim_port_io_record_t> requests() const;
    // Empties that log; the registers and a refusal stay.
    void clear_requests();

  protected:
    // Register behaviour, replaced by board models; width is 1, 2 or 4 bytes.
    // The default keeps one value per port address. 0 or the host's error
    // number (pf_error).
    virtual int read_port(std::uint32_t port, int width, std::uint32_t* value);
    virtual int write_port(std::uint32_t port, int width, std::uint32_t value);

    mutable std::recursive_mutex lock_;

  private:
    std::map<std::uint32_t, std::uint32_t> registers_;
    sim_bounded_lines<sim_port_io_record_t> log_;
    int refusal_ = 0;
};

// The model of a unit; a unit without one does not exist.
void sim_port_io_register(int unit, std::shared_ptr<sim_port_io_model> model);
void sim_port_io_unregister(int unit);
// The registered model of a unit, in the form of the platform's provider:
// pf_port_io_set_provider(sim_port_io_provider).
std::shared_ptr<pf_port_io_device> sim_port_io_provider(int unit);
