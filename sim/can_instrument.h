// Ready-made CAN instruments on the bridge stand-in: for a system type of
// one of the three CAN families (TH41/TH51: 11, 13, 22, 28, 31, 34;
// TH42P/TH52P: 29, 35; KLV: 23, 25, 26, 30, 32, 33) the nodes that a healthy
// instrument of that type has, with their product codes, firmware versions,
// states, object values and behaviour (motors that finish their moves, the
// ND wheel that homes and reports its stops by PDO), the wave monitor of the
// wavelength-tuned types on an in-memory serial line, and the per-system
// record that the instrument's calibration file would give. Each knob breaks
// one thing, so that a test can take a healthy instrument and spoil it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/can_bus_client.h"

struct sysinfo_t;
class sim_serial_line;
class sim_wave_monitor;

enum class sim_can_family { none, th41_th51, th42p_th52p, klv };

sim_can_family sim_can_family_of(int system_type);

// The product codes that the instruments carry.
constexpr std::int32_t SIM_CAN_LED_PRODUCT = 645010301;
constexpr std::int32_t SIM_CAN_BRMTR_PRODUCT_PLAIN = 645010901;
constexpr std::int32_t SIM_CAN_BRMTR_PRODUCT_CODED = 645010903;

class sim_can_instrument {
  public:
    static constexpr const char* bridge_ip = "10.20.30.40";
    static constexpr std::uint8_t bridge_mac[6] = {0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E};

    // Puts the instrument on the bus (which should be as loaded). A type of
    // no CAN family gets the bridge alone.
    sim_can_instrument(sim_can_bus& bus, int system_type);
    ~sim_can_instrument();
    sim_can_instrument(const sim_can_instrument&) = delete;
    sim_can_instrument& operator=(const sim_can_instrument&) = delete;

    int system_type() const { return type_; }
    sim_can_family family() const { return family_; }
    // The node ids on the bus besides the bridge (127).
    const std::vector<std::uint8_t>& nodes() const { return nodes_; }
    bool has_node(std::uint8_t node) const;

    // The record as the calibration file of this instrument leaves it: a
    // CAN board, the type, the expected nodes, the bridge's MAC address in
    // a can_info_t of its own (can_alloc_info), a PIFOC record on PIFOC
    // types (sys_alloc_pifoc_info), turret and zoom kinds, light source and
    // the wave monitor's port. The record must own nothing beforehand. The
    // acquisition's fields stay as they are: the ramp table of the switch-on
    // wants the acquisition set up first (acqInfo.acqInitDone).
    bool fill_record(sysinfo_t* si) const;
    // The instrument's calibration file as its owner writes it for a system
    // of the type named ("TH41"): the bridge by its MAC address, camera,
    // light and light level, and the nodes, turret, zoom and scanner that
    // the instrument has. Empty when the record could not be filled.
    std::string calibration(const char* type_name) const;

    // Knobs, each breaking one thing.
    void remove_node(std::uint8_t node);
    // Found on the bus, but never reports the operational state.
    void never_operational(std::uint8_t node);
    void set_product(std::uint8_t node, std::int32_t product);
    void set_version(std::uint8_t node, std::uint32_t version);
    void set_bridge_firmware(int major, int minor);
    void set_bridge_config(int node_id, int bit_rate);
    // Successive error words of the bridge ("5 5 0").
    void set_bridge_errors(const std::string& words);
    // The bridge's supply status byte (healthy: 0x08).
    void set_supply_status(std::uint8_t status);
    // The fault bits of a PZT node's error register (62 or 52).
    void set_pzt_faults(std::uint8_t node, std::uint8_t bits);
    // A PI digital scanner of the given type (1: PI 751, 2) on a PIFOC
    // type: the record gets it, the bridge answers its ramp amplitude and
    // the PI 751's loaded DDL table count.
    void use_pi_scanner(int type);
    void set_scanner_amplitude(std::int32_t amplitude);
    void set_ddl_tables(std::uint16_t count);
    // The ND wheel starts its home search and never ends it.
    void ndw_never_homes();

    // What the operator does, reported by the nodes' PDOs as they report it
    // (each true when the library kept every PDO: connected and subscribed).
    // The turret turned to a position (brush motor TPDO1).
    bool turn_turret(std::uint8_t position);
    // A zoom change to a raw position code: moving, settling, stopped (TPDO2).
    bool move_zoom(std::uint8_t raw);
    // Key 1 to 3 of the primary or the secondary wand (TPDO1).
    bool press_wand_key(int key, bool secondary = false);

    // The wave monitor of types 30, 32 and 33; null on the others.
    sim_wave_monitor* wave_monitor() { return monitor_.get(); }

  private:
    void add_node(std::uint8_t node, std::int32_t product, std::uint32_t version);
    void install_bridge();
    void install_brush_motor();
    void install_dmd(std::uint8_t node);
    void install_behaviour();
    void install_wave_monitor();
    bool expects(std::uint8_t node) const;

    sim_can_bus& bus_;
    int type_;
    sim_can_family family_;
    std::vector<std::uint8_t> nodes_;
    int pi_scanner_ = 0;
    bool ndw_homes_ = true;
    std::unique_ptr<sim_serial_line> line_;
    std::unique_ptr<sim_wave_monitor> monitor_;
};
