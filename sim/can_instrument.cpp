/*
 * Builds a simulated CAN instrument for one numeric system type on a sim_can_bus. The type picks a
 * family, and the family and type together pick which nodes are announced and seeded in the
 * dictionary, with hooks that answer motor and ND wheel commands. nodes_ records the announced
 * nodes, and has_node and expects read it, so nodes must be added before install_dmd and
 * install_behaviour run. fill_record writes a sysinfo record that matches those nodes, and
 * calibration renders calibration text from such a record. The remaining methods are knobs that
 * change bus settings or dictionary values, or inject PDOs as if a device had sent them.
 */
#include "sim/can_instrument.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "config/sysinfo.h"
#include "instrument/can/can_bus.h"
#include "sim/serial_line.h"
#include "sim/wave_monitor_sim.h"

namespace {

constexpr std::uint8_t bridge_node = CAN_NODE_ID_RAMP;
constexpr std::uint32_t node_version = 0x00020003;
constexpr std::uint8_t supply_ok = 0x08;
constexpr std::uint8_t ndw_searching = 0x08;
constexpr std::uint8_t ndw_moving = 0x02;
constexpr std::uint16_t max_current = 800;

// Copies the float's bit pattern into an integer for word-sized status and calibration fields; no
// numeric conversion takes place.
std::uint32_t float_bits(float v)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

// Writes each word low byte first, four bytes per word, whatever the host order; 0x00020001
// becomes the bytes 01 00 02 00.
std::string le_bytes(const std::vector<std::uint32_t>& words)
{
    std::string bytes;
    for (std::uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<char>((w >> (8 * i)) & 0xFF));
    return bytes;
}

// Gives the nodes announced for each type of the klv family; any type not named falls to the last
// list.
std::vector<std::uint8_t> klv_nodes(int type)
{
    switch (type) {
    case SYS_TYPE_KLVCAN:
    case SYS_TYPE_RHW_CAN:
        return {CAN_NODE_ID_TRIPLEPZT, CAN_NODE_ID_WAND, CAN_NODE_ID_DD_ZOOM, CAN_NODE_ID_DD_RS,
                CAN_NODE_ID_FOCUS_NDW};
    case SYS_TYPE_TAVIKPH:
        return {CAN_NODE_ID_TRIPLEPZT, CAN_NODE_ID_DD_ZOOM, CAN_NODE_ID_FOCUS_NDW};
    case SYS_TYPE_LWPCAN:
        return {CAN_NODE_ID_TRIPLEPZT, CAN_NODE_ID_AUX_MOTOR};
    case SYS_TYPE_WSKLVCAN:
        return {CAN_NODE_ID_WAND, CAN_NODE_ID_DD_ZOOM, CAN_NODE_ID_DD_RS, CAN_NODE_ID_FOCUS_NDW};
    default: // SYS_TYPE_KEZ_CAN
        return {CAN_NODE_ID_DD_ZOOM, CAN_NODE_ID_FOCUS_NDW};
    }
}

// Only these types also get a wave monitor on an in-memory serial line.
bool has_wave_monitor(int type)
{
    return type == SYS_TYPE_RHW_CAN || type == SYS_TYPE_WSKLVCAN || type == SYS_TYPE_KEZ_CAN;
}

// These types get the plain brush motor product and zoom 2 in the record; all other types get the
// coded product and zoom 1.
bool reads_all_zoom(int type) { return type == SYS_TYPE_TH41 || type == SYS_TYPE_TH51; }

} // namespace

sim_can_family sim_can_family_of(int system_type)
{
    // Any type not listed yields none, which installs only the bridge and the fixed objects set
    // after the switch.
    switch (system_type) {
    case 11:
    case 13:
    case 22:
    case 28:
    case 31:
    case 34:
        return sim_can_family::th41_th51;
    case 29:
    case 35:
        return sim_can_family::th42p_th52p;
    case 23:
    case 25:
    case 26:
    case 30:
    case 32:
    case 33:
        return sim_can_family::klv;
    default:
        return sim_can_family::none;
    }
}

sim_can_instrument::sim_can_instrument(sim_can_bus& bus, int system_type)
    : bus_(bus), type_(system_type), family_(sim_can_family_of(system_type))
{
    // The bridge goes in first for every family; nodes are then added per family, and nodes_ keeps
    // the order of this switch.
    install_bridge();
    switch (family_) {
    case sim_can_family::th41_th51:
        add_node(CAN_NODE_ID_LED, SIM_CAN_LED_PRODUCT, node_version);
        install_brush_motor();
        break;
    case sim_can_family::th42p_th52p:
        add_node(CAN_NODE_ID_LED, SIM_CAN_LED_PRODUCT, node_version);
        add_node(CAN_NODE_ID_TRIPLEPZT, 0, node_version);
        install_brush_motor();
        break;
    case sim_can_family::klv:
        for (std::uint8_t node : klv_nodes(type_))
            add_node(node, 0, node_version);
        break;
    case sim_can_family::none:
        break;
    }
    // The 0x1002 object of these two nodes is zeroed whether or not they were announced, so
    // set_pzt_faults and reads start from a known value.
    for (std::uint8_t node : {CAN_NODE_ID_TRIPLEPZT, CAN_NODE_ID_LARGEAP})
        bus_.set_value<std::uint32_t>(node, 0x1002, 0, 0);
    // Only announced nodes get the motor objects.
    for (std::uint8_t node :
         {CAN_NODE_ID_FOCUS_NDW, CAN_NODE_ID_AUX_MOTOR, CAN_NODE_ID_DD_RS, CAN_NODE_ID_DD_ZOOM})
        if (has_node(node))
            install_dmd(node);
    // Runs after the nodes are added, because it asks has_node which hooks to register.
    install_behaviour();
    if (has_wave_monitor(type_))
        install_wave_monitor();
}

sim_can_instrument::~sim_can_instrument() = default;

bool sim_can_instrument::has_node(std::uint8_t node) const
{
    return std::find(nodes_.begin(), nodes_.end(), node) != nodes_.end();
}

void sim_can_instrument::add_node(std::uint8_t node, std::int32_t product, std::uint32_t version)
{
    nodes_.push_back(node);
    // Keys take the form node.<id>.<field>, e.g. node.5.present for node 5; product and version
    // are written as decimal text.
    const std::string prefix = "node." + std::to_string(node) + ".";
    bus_.set((prefix + "present").c_str(), "1");
    bus_.set((prefix + "product").c_str(), std::to_string(product));
    bus_.set((prefix + "version").c_str(), std::to_string(version));
}

void sim_can_instrument::install_bridge()
{
    bus_.set("bridge.add", std::string(bridge_ip) + " 00:0A:1B:2C:3D:4E");
    bus_.set("bridge.firmware", "2.14");
    // The supply status starts at supply_ok; set_supply_status overwrites this same subindex.
    bus_.set_value<std::uint8_t>(bridge_node, 0x2010, 1, supply_ok);
    bus_.set_value<std::uint16_t>(bridge_node, 0x2010, 2, 0);
    bus_.set_value<std::uint8_t>(bridge_node, 0x6200, 1, 0);
}

void sim_can_instrument::install_brush_motor()
{
    add_node(CAN_NODE_ID_BRUSHMOTOR,
             reads_all_zoom(type_) ? SIM_CAN_BRMTR_PRODUCT_PLAIN : SIM_CAN_BRMTR_PRODUCT_CODED, node_version);
    const std::uint8_t config[2] = {6, 5}; // zoom positions, turret positions
    bus_.set_object(CAN_NODE_ID_BRUSHMOTOR, 0x2020, 1, {config[0], config[1]});
    bus_.set_value<std::uint8_t>(CAN_NODE_ID_BRUSHMOTOR, 0x2001, 0, 0x80); // turret position known
    bus_.set_value<std::uint8_t>(CAN_NODE_ID_BRUSHMOTOR, 0x2002, 0, 3);
    bus_.set_value<std::uint8_t>(CAN_NODE_ID_BRUSHMOTOR, 0x2012, 0, 1);
    bus_.set_object(CAN_NODE_ID_BRUSHMOTOR, 0x2015, 0, {1, 2, 3, 4, 5, 6});
}

void sim_can_instrument::install_dmd(std::uint8_t node)
{
    bus_.set_value<std::uint8_t>(node, 0x2000, 0, 0); // motor 1 control
    bus_.set_value<std::uint8_t>(node, 0x2044, 8, 0); // keypress mode
    bus_.set_value<std::uint8_t>(node, 0x2021, 0, 0); // motor 2 status
    bus_.set_value<std::uint16_t>(node, 0x2036, 0, max_current);
    bus_.set_value<std::uint8_t>(node, 0x2047, 0, 2);  // motor 2 at its second end
    bus_.set_value<std::uint16_t>(node, 0x2028, 0, 0); // ND level
}

// Motors reach the end their current drives them to at once; the ND wheel
// reports every move by its TPDO2, moving and then stopped, as it does.
void sim_can_instrument::install_behaviour()
{
    sim_can_bus* bus = &bus_;
    // For each announced aux motor or ring-spot node, a write to 0x2034 is read as a signed 16-bit
    // current, and the end reached is stored at once in 0x2047. A positive current gives 1, and
    // zero or negative gives 2, which matches install_dmd's starting value; for example, -50 gives
    // 2.
    for (std::uint8_t node : {CAN_NODE_ID_AUX_MOTOR, CAN_NODE_ID_DD_RS})
        if (has_node(node))
            bus_.on_transfer(
                node, 0x2034, 0, nullptr,
                [bus](std::uint8_t n, std::uint16_t, std::uint8_t, const std::vector<std::uint8_t>& d) {
                    std::int16_t current = 0;
                    std::memcpy(&current, d.data(), std::min<std::size_t>(d.size(), 2));
                    bus->set_value<std::uint8_t>(n, 0x2047, 0, current > 0 ? 1 : 2);
                    return 0u;
                });
    if (!has_node(CAN_NODE_ID_FOCUS_NDW))
        return;
    const std::int32_t tpdo2 = can_cob_id(CAN_FUNCTION_TPDO2, CAN_NODE_ID_FOCUS_NDW);
    // The flag is copied into the hook when the hook is registered, so changing ndw_homes_ alone
    // does not change an installed hook; this is why ndw_never_homes runs this function again.
    const bool homes = ndw_homes_;
    bus_.on_transfer(
        CAN_NODE_ID_FOCUS_NDW, 0x2020, 0, nullptr,
        [bus, tpdo2, homes](std::uint8_t n, std::uint16_t, std::uint8_t, const std::vector<std::uint8_t>& d) {
            // Only a write whose first byte is 3 acts; an empty payload or any other value is
            // ignored. The resulting status is stored in 0x2021 and also sent as TPDO2, so both a
            // poll and a PDO listener see it.
            if (!d.empty() && d[0] == 3) {
                const std::uint8_t status = homes ? 0 : ndw_searching;
                bus->set_value<std::uint8_t>(n, 0x2021, 0, status);
                bus->inject_pdo(tpdo2, {status});
            }
            return 0u;
        });
    bus_.on_transfer(
        CAN_NODE_ID_FOCUS_NDW, 0x2028, 0, nullptr,
        [bus, tpdo2](std::uint8_t, std::uint16_t, std::uint8_t, const std::vector<std::uint8_t>&) {
            // Every ND level write, whatever its value, emits two TPDO2 frames: moving, then 0 for
            // stopped.
            bus->inject_pdo(tpdo2, {ndw_moving});
            bus->inject_pdo(tpdo2, {0});
            return 0u;
        });
}

void sim_can_instrument::install_wave_monitor()
{
    // The line must exist before the monitor, which is built on it; fill_record later hands the
    // line's port name to the record.
    line_ = std::make_unique<sim_serial_line>(sim_line_kind::in_memory);
    monitor_ = std::make_unique<sim_wave_monitor>(*line_);
    // Calibrated, second calibration format, laser on.
    monitor_->set_status(
        {0, 0, 0, float_bits(150.0f), float_bits(1.0f), float_bits(4.0f), 3600, 0, 0x40008001});
    monitor_->set_calibration(
        le_bytes({float_bits(1.0f), float_bits(1.0f), float_bits(1.0f), float_bits(1.0f), float_bits(2.5f),
                  0x00020001, 0x00040003, 0, 0, 0}));
    monitor_->set_laser(true);
}

bool sim_can_instrument::expects(std::uint8_t node) const
{
    // This family keeps the PZT expected even after remove_node drops it from nodes_.
    if (family_ == sim_can_family::th42p_th52p && node == CAN_NODE_ID_TRIPLEPZT)
        return true;
    return has_node(node);
}

bool sim_can_instrument::fill_record(sysinfo_t* si) const
{
    // Fields common to every family are written before allocation, so they are already set when a
    // failed can_alloc_info makes this return false.
    si->instrBdType = INSTR_BD_CAN;
    si->systemType = type_;
    si->cameraType = CAMERA_BASLER;
    si->lightType = LIGHT_LED;
    si->cameraRate = 30.0;
    si->sleepTimeout = 60;
    si->diffDiskRate = -1.0f;
    si->diffDiskFraction = 0.85f;
    si->badPixel[0].x = 0xFFFF; // no bad pixels listed
    for (llc_cfg_t& llc : si->llc) {
        llc.rangeMin = 0;
        llc.rangeMax = 4095;
        llc.target = 2000;
        llc.ledFreq = 20000;
        llc.config = 0x01;
    }
    if (can_alloc_info(si) != 0)
        return false;
    std::copy(bridge_mac, bridge_mac + 6, si->canInfo->mac);
    // Non-klv families expect the dual brush motor and take turret and zoom from the type; the klv
    // family sets each expect flag from the announced nodes.
    if (family_ != sim_can_family::klv) {
        si->expectDualBrushMotor = 1;
        si->expectPzt = family_ == sim_can_family::th42p_th52p ? 1 : 0;
        si->turret[0] = 2;
        si->zoom = reads_all_zoom(type_) ? 2 : 1;
    } else {
        si->expectPzt = expects(CAN_NODE_ID_TRIPLEPZT) ? 1 : 0;
        si->expectWand = expects(CAN_NODE_ID_WAND) ? 1 : 0;
        si->expectZoom = expects(CAN_NODE_ID_DD_ZOOM) ? 1 : 0;
        si->ringSpot = expects(CAN_NODE_ID_DD_RS) ? 1 : 0;
        si->expectFocusNdw = expects(CAN_NODE_ID_FOCUS_NDW) ? 1 : 0;
    }
    // Only the th41_th51 family gets pifoc info, carrying whatever pi_scanner_ holds.
    if (sim_can_family_of(type_) == sim_can_family::th41_th51) {
        if (sys_alloc_pifoc_info(si) != 0)
            return false;
        si->pifocInfo->pifocType = pi_scanner_;
    }
    // wmComm is filled only when a wave monitor was installed, that is, when line_ is non-null.
    if (line_ != nullptr && sb_set_text(&si->wmComm, line_->port_name().c_str()) != 0)
        return false;
    return true;
}

void sim_can_instrument::remove_node(std::uint8_t node)
{
    // Drops every copy of the id and marks the node not present; its dictionary objects and hooks
    // stay.
    nodes_.erase(std::remove(nodes_.begin(), nodes_.end(), node), nodes_.end());
    bus_.set(("node." + std::to_string(node) + ".present").c_str(), "0");
}

void sim_can_instrument::never_operational(std::uint8_t node)
{
    bus_.set(("node." + std::to_string(node) + ".states").c_str(), "0");
}

void sim_can_instrument::set_product(std::uint8_t node, std::int32_t product)
{
    bus_.set(("node." + std::to_string(node) + ".product").c_str(), std::to_string(product));
}

void sim_can_instrument::set_version(std::uint8_t node, std::uint32_t version)
{
    bus_.set(("node." + std::to_string(node) + ".version").c_str(), std::to_string(version));
}

void sim_can_instrument::set_bridge_firmware(int major, int minor)
{
    bus_.set("bridge.firmware", std::to_string(major) + "." + std::to_string(minor));
}

void sim_can_instrument::set_bridge_config(int node_id, int bit_rate)
{
    bus_.set("bridge.config", std::to_string(node_id) + " " + std::to_string(bit_rate));
}

void sim_can_instrument::set_bridge_errors(const std::string& words) { bus_.set("bridge.errors", words); }

void sim_can_instrument::set_supply_status(std::uint8_t status)
{
    bus_.set_value<std::uint8_t>(bridge_node, 0x2010, 1, status);
}

void sim_can_instrument::set_pzt_faults(std::uint8_t node, std::uint8_t bits)
{
    // Replaces the whole 0x1002 value with the bits in its top byte: bits 0x05 give 0x05000000,
    // and 0 clears all faults.
    bus_.set_value<std::uint32_t>(node, 0x1002, 0, std::uint32_t{bits} << 24);
}

void sim_can_instrument::use_pi_scanner(int type)
{
    // The type reaches the record only for the th41_th51 family; amplitude 1000 and table count 4
    // are seeded on the bridge's 0x2041 at the same time.
    pi_scanner_ = type;
    set_scanner_amplitude(1000);
    set_ddl_tables(4);
}

void sim_can_instrument::set_scanner_amplitude(std::int32_t amplitude)
{
    bus_.set_value<std::int32_t>(bridge_node, 0x2041, 2, amplitude);
}

void sim_can_instrument::set_ddl_tables(std::uint16_t count)
{
    bus_.set_value<std::uint16_t>(bridge_node, 0x2041, 20, count);
}

void sim_can_instrument::ndw_never_homes()
{
    ndw_homes_ = false;
    // Registers the hooks again with the new flag; only ND wheel writes made after this call see
    // it.
    install_behaviour();
}

bool sim_can_instrument::turn_turret(std::uint8_t position)
{
    // Stores the position before the PDO, so a read after the PDO agrees with it; returns whether
    // the bus took the frame.
    bus_.set_value<std::uint8_t>(CAN_NODE_ID_BRUSHMOTOR, 0x2002, 0, position);
    return bus_.inject_pdo(can_cob_id(CAN_FUNCTION_TPDO1, CAN_NODE_ID_BRUSHMOTOR), {position});
}

bool sim_can_instrument::move_zoom(std::uint8_t raw)
{
    constexpr std::uint8_t zoom_moving = 0x08, zoom_settling = 0x20;
    bus_.set_value<std::uint8_t>(CAN_NODE_ID_BRUSHMOTOR, 0x2012, 0, raw);
    const std::int32_t tpdo2 = can_cob_id(CAN_FUNCTION_TPDO2, CAN_NODE_ID_BRUSHMOTOR);
    bool kept = true;
    // Sends moving, settling and then stopped, each with the raw position. inject_pdo comes first
    // in the &&, so every frame is sent even after one fails, and kept ends false if any frame
    // failed.
    for (std::uint8_t status : {zoom_moving, zoom_settling, std::uint8_t{0}})
        kept = bus_.inject_pdo(tpdo2, {status, raw}) && kept;
    return kept;
}

bool sim_can_instrument::press_wand_key(int key, bool secondary)
{
    const std::uint8_t node = secondary ? CAN_NODE_ID_WAND2 : CAN_NODE_ID_WAND;
    // The key is truncated to one byte.
    return bus_.inject_pdo(can_cob_id(CAN_FUNCTION_TPDO1, node), {static_cast<std::uint8_t>(key)});
}

std::string sim_can_instrument::calibration(const char* type_name) const
{
    std::string cal = std::string(type_name) +
                      " 26 13 4711\nVersion CameraLink 0 CAN\nMacAddress 00 0A 1B 2C 3D 4E\n"
                      "Camera Type Basler\nLight LED 0.53\nLLC Range 0 4095\nLLC Target 200\n";
    // The probe record is filled the same way the library's record is, so the text and the record
    // agree on which devices are expected.
    sysinfo_t probe{};
    sys_start_record(&probe);
    if (fill_record(&probe)) {
        const std::pair<std::uint8_t, const char*> ignored[] = {
            {probe.expectPzt, "IgnorePZT\n"},
            {probe.expectLaps, "IgnoreLaps\n"},
            {probe.expectWand, "IgnoreWand\n"},
            {probe.expectZoom, "IgnoreZoom\n"},
            {probe.expectDualBrushMotor, "IgnoreDualBrushMotor\n"},
            {probe.expectFocusNdw, "IgnoreFocusNDW\n"}};
        // Each expect flag that is 0 adds its Ignore statement; for example, a klv type without a
        // wand node has expectWand 0 and gets IgnoreWand.
        for (const auto& [expected, statement] : ignored)
            if (expected == 0)
                cal += statement;
        if (probe.ringSpot != 0)
            cal += "RingSpot\n";
        if (probe.turret[0] != 0)
            cal += "Turret " + std::to_string(probe.turret[0]) + "\n";
        if (probe.zoom != 0)
            cal += "Zoom " + std::to_string(probe.zoom) + "\n";
        if (probe.pifocInfo != nullptr)
            cal += "PztID 12345\nPifocType " + std::to_string(probe.pifocInfo->pifocType) + "\n";
    } else {
        // If the fill fails, the result is an empty string; the probe record is freed on both
        // paths.
        cal.clear();
    }
    sb_free_sysinfo(&probe);
    return cal;
}
