// Stand-in for the port-I/O driver: a model of a board's I/O port registers,
// registered for a driver unit by a test or a board simulator. The driver
// interface hands it each request record and it answers like the driver: a
// read gives the port's content, a write stores it, a refusal fails the request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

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

class sim_port_io_model {
  public:
    virtual ~sim_port_io_model() = default;

    // One control request as the driver receives it; 0, or the host error
    // number with which the request fails.
    int request(std::uint32_t code, const void* in, std::size_t in_size, void* out, std::size_t out_size,
                std::size_t* returned);

    // Scenario controls for tests.
    void set_register(std::uint32_t port, std::uint32_t value);
    std::uint32_t get_register(std::uint32_t port) const;
    // Every later request fails with this error number (0: accept again).
    void refuse_requests(int error);
    // The records received so far, as they arrived.
    std::vector<sim_port_io_record_t> requests() const;

  protected:
    // Register behaviour, replaced by board models; width is 1, 2 or 4 bytes.
    // The default keeps one value per port address. 0 or an error number.
    virtual int read_port(std::uint32_t port, int width, std::uint32_t* value);
    virtual int write_port(std::uint32_t port, int width, std::uint32_t value);

    mutable std::recursive_mutex lock_;

  private:
    std::map<std::uint32_t, std::uint32_t> registers_;
    std::vector<sim_port_io_record_t> log_;
    int refusal_ = 0;
};

// The model of a unit; a unit without one does not exist.
void sim_port_io_register(int unit, std::shared_ptr<sim_port_io_model> model);
void sim_port_io_unregister(int unit);
std::shared_ptr<sim_port_io_model> sim_port_io_find(int unit);
