/*
 * Builds a simulated instrument for a family and fills a calibration record to match it. The
 * constructor makes either the Pardo register model, registered as port-I/O unit 0, or a serial
 * line with the simulated board on it, plus a wave-monitor line for RHW and a
 * temperature-controller line for WGA. board_ stays null on Pardo and pardo_ stays null otherwise,
 * so each knob checks which one it has. configure() writes the same identity constants the
 * constructor puts into the board's EEPROM state, names each line's port, and for PIFOC scanners
 * writes the scan ramp as its last step.
 */
#include "sim/instrument_sim.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/directories.h"
#include "config/sysinfo.h"
#include "instrument/board/kx_cmds.h"
#include "instrument/ramp/ramp_file.h"
#include "platform/port_io.h"
#include "sim/port_io_model.h"

namespace {

// Maps a family to the system type the constructor takes when given 0; only a value outside the
// enum reaches SYS_TYPE_UNKNOWN.
int usual_model(sim_family family)
{
    switch (family) {
    case sim_family::yq:
        return SYS_TYPE_RELLONKL;
    case sim_family::klv:
        return SYS_TYPE_KLV;
    case sim_family::rhw:
        return SYS_TYPE_RHW;
    case sim_family::kez:
        return SYS_TYPE_KEZ;
    case sim_family::wga:
        return SYS_TYPE_WGA;
    case sim_family::pardo:
        return SYS_TYPE_PARDO;
    }
    return SYS_TYPE_UNKNOWN;
}

// The first POWER_CHK byte that names each rail (+12 V, +15 V, -15 V).
std::uint8_t rail_byte(sim_family family, sim_rail rail)
{
    int first = 0;
    switch (family) {
    case sim_family::yq:
        first = 4;
        break;
    case sim_family::klv:
    case sim_family::rhw:
        first = 3;
        break;
    case sim_family::kez:
        first = 1;
        break;
    case sim_family::wga:
        first = 2;
        break;
    case sim_family::pardo:
        break;
    }
    // Rails sit two bytes apart from the family's first, in enum order p12, p15, n15: on KEZ, -15
    // V gives 1 + 2*2 = 5, and on YQ, +12 V gives 4. Pardo keeps 0, but fail_supply never calls
    // this for Pardo.
    return static_cast<std::uint8_t>(first + 2 * static_cast<int>(rail));
}

// The index of a rail's reading in the board's ADC table (+12, -15, +15, +200).
int rail_adc(sim_rail rail)
{
    switch (rail) {
    case sim_rail::p12:
        return 0;
    case sim_rail::n15:
        return 1;
    case sim_rail::p15:
        return 2;
    }
    // Not reached for the three enum values; it keeps the index inside the four-entry table for
    // any other value.
    return 0;
}

// configure() writes this text as WgaMaterials.txt for a WGA instrument, and its record then names
// that file.
const char materials_text[] = "## Veridane WGA Materials File - Format 1\n"
                              "\"Fused Silica\" 1.457 0 0 0 0 0 0\n"
                              "\"Aluminum\" 23.0 85.0 0.035766 0 0 0 0\n";

// Stores the text through sb_set_text and passes its error code back, which configure() uses to
// stop at the first failure.
err_code_t set(char** field, const std::string& text) { return sb_set_text(field, text.c_str()); }

} // namespace

sim_instrument::sim_instrument(sim_family family, int system_type, sim_line_kind kind)
    : family_(family), system_type_(system_type != 0 ? system_type : usual_model(family))
{
    // Pardo has no serial line: the register model answers port I/O once the provider is installed
    // and the model is registered as unit 0, and board_ stays null.
    if (family == sim_family::pardo) {
        pardo_ = std::make_shared<sim_pardo_board>();
        pardo_->set_board(INSTR_BD_PARDO, 0x21);
        pardo_->set_zoom(0);
        pf_port_io_set_provider(sim_port_io_provider);
        sim_port_io_register(0, pardo_);
        return;
    }
    board_line_ = std::make_unique<sim_serial_line>(kind);
    unsupported_ = board_line_->unsupported();
    board_ = std::make_unique<sim_instrument_board>(board_kind());
    // The identity uses the same constants that configure() writes into the record, so a new board
    // matches the calibration file; the state is set before the board is attached to its line.
    board_->update([&](sim_instrument_board::State& s) {
        s.system_type = static_cast<std::uint8_t>(system_type_);
        s.camera_type = CAMERA_TM6710;
        s.light_type = LIGHT_HENE;
        s.serial = serial;
        s.date = date;
        // +12, -15, +15 and +200 V inside every family's range.
        s.adc[0] = 204;
        s.adc[1] = 15;
        s.adc[2] = 220;
        s.adc[3] = 190;
        s.sw_version = 14;
        // A WGA board's distance laser is locked.
        if (family == sim_family::wga)
            s.replies[KX_CMD_READ_TDX_LOCKEDP] = {1};
    });
    board_->attach(*board_line_);
    // RHW is a KLV board plus a wave monitor on a second line of the same kind.
    if (family == sim_family::rhw) {
        wm_line_ = std::make_unique<sim_serial_line>(kind);
        wave_monitor_ = std::make_unique<sim_wave_monitor>(*wm_line_);
        // Calibrated an hour ago, in the first calibration format.
        sim_wave_monitor::Status status{};
        status[6] = 3600;
        status[8] = 0x80000001u;
        wave_monitor_->set_status(status);
    }
    if (family == sim_family::wga) {
        temp_line_ = std::make_unique<sim_serial_line>(kind);
        temp_ = std::make_unique<sim_temp_controller>(*temp_line_);
    }
}

sim_instrument::~sim_instrument()
{
    // The devices stop answering before their lines go.
    temp_.reset();
    wave_monitor_.reset();
    // Each line that exists is stopped while board_ is still alive; board_ itself is destroyed
    // later with the members, before the lines, which are declared ahead of it.
    for (auto* line : {board_line_.get(), wm_line_.get(), temp_line_.get()})
        if (line != nullptr)
            line->stop();
    // Undoes the constructor's registration so that port I/O no longer reaches the model.
    if (pardo_ != nullptr) {
        sim_port_io_unregister(0);
        pf_port_io_set_provider(nullptr);
    }
}

int sim_instrument::board_kind() const
{
    switch (family_) {
    case sim_family::yq:
        return INSTR_BD_YQKL;
    case sim_family::klv:
    case sim_family::rhw:
        return INSTR_BD_KLV;
    case sim_family::kez:
        return INSTR_BD_KEZ;
    case sim_family::wga:
        return INSTR_BD_WGA;
    case sim_family::pardo:
        return INSTR_BD_PARDO;
    }
    return INSTR_BD_NONE;
}

const std::string& sim_instrument::unsupported() const { return unsupported_; }

sim_tolvar_counter* sim_instrument::tolvar()
{
    // Only the two KLV-board families have the counter, and board_ is non-null for both, so the
    // dereference holds.
    if (family_ != sim_family::klv && family_ != sim_family::rhw)
        return nullptr;
    return &board_->tolvar();
}

err_code_t sim_instrument::configure(sysinfo_t* si, const std::string& dir) const
{
    si->instrBdType = board_kind();
    si->systemType = system_type_;
    si->cameraType = CAMERA_TM6710;
    si->lightType = LIGHT_HENE;
    si->fgType = FG_CAMERALINK;
    si->serialNumber = serial;
    si->yyww = date;
    // Only plain KLV gets a scanner supply value; RHW, though it runs on a KLV board, gets -1 like
    // the rest.
    si->pztPwr = family_ == sim_family::klv ? 250 : -1;
    // The widest level each board takes.
    si->llc[0].rangeMin = 0;
    switch (family_) {
    case sim_family::yq:
        si->llc[0].rangeMax = 4095;
        break;
    case sim_family::wga:
        si->llc[0].rangeMax = 3685;
        break;
    case sim_family::klv:
    case sim_family::rhw:
        si->llc[0].rangeMax = 159;
        break;
    default:
        si->llc[0].rangeMax = 255;
        break;
    }
    // Each later step runs only while err is 0, so the first failure is returned and the steps
    // after it are not run.
    err_code_t err = 0;
    if (board_line_ != nullptr)
        err = set(&si->instrComm, board_line_->port_name());
    if (err == 0 && wm_line_ != nullptr)
        err = set(&si->wmComm, wm_line_->port_name());
    if (err == 0 && temp_line_ != nullptr) {
        si->tempSensorType = TEMP_SENSOR_EURO2216E;
        err = set(&si->tempSensorPort, temp_line_->port_name());
    }
    // A PIFOC scanner without an ageing model (gain 1, no drift).
    if (err == 0 && has_pifoc()) {
        err = sys_alloc_pifoc_info(si);
        if (err == 0) {
            si->pifocInfo->serial = pifoc_serial;
            si->pifocInfo->gain = 1.0;
            si->pifocInfo->beta = 0.0;
        }
    }
    // The materials file is written into dir whatever wga_alloc_info returned, but its path is
    // stored only when that call succeeded.
    if (err == 0 && family_ == sim_family::wga) {
        si->acqInfo.modeSize[0] = {640, 480};
        si->acqInfo.maxCameraSel = 0;
        si->cameraSplitAxis = 1;
        si->cameraSplit[0] = 320;
        si->cameraSplit[1] = 8;
        si->nMags = 1;
        si->nomMag[0] = 1.0;
        err = wga_alloc_info(si);
        std::filesystem::path materials = std::filesystem::path(dir) / "WgaMaterials.txt";
        std::ofstream(materials) << materials_text;
        if (err == 0)
            err = set(&si->wgaInfo->materialsFile, materials.string());
        if (err == 0)
            err = set(&si->wgaInfo->logFile, (std::filesystem::path(dir) / "WgaLog.txt").string());
    }
    if (err == 0)
        err = write_ramps();
    return err;
}

bool sim_instrument::has_pifoc() const
{
    // WGA always has a PIFOC, and YQ has one except on the two RELLONKL types, so a YQ instrument
    // built with system_type 0 (RELLONKL) has none.
    return family_ == sim_family::wga || (family_ == sim_family::yq && system_type_ != SYS_TYPE_RELLONKL &&
                                          system_type_ != SYS_TYPE_RELLONKLUWO);
}

err_code_t sim_instrument::write_ramps() const
{
    if (!has_pifoc())
        return 0;
    const char* folder = u_ramps_dir();
    if (folder == nullptr)
        return ERR_NO_RAMP_INFO;
    // A 10.2 um scan at 81 nm a frame, 25 frames a second, played at 2 kHz:
    // a rising line that reaches its offset at sample 64.
    rr_ramp_hdr_t hdr{};
    hdr.rampType = 0;
    hdr.pztID = pifoc_serial;
    hdr.nPoints = 100;
    hdr.sampleClkFreq = 2.0f;
    hdr.cameraRate = 25.0f;
    hdr.updateRate = 65536 - 2000;
    hdr.rampSlope = 81.0f;
    hdr.trigEndAddr = hdr.nPoints;
    hdr.rampTriple[0] = hdr.rampTriple[1] = hdr.rampTriple[2] = 1.0f;
    hdr.scanLen = 10.2f;
    hdr.polar = 'b';
    hdr.offset = 0x8000;
    hdr.fringesPerFrame = 0.25f;
    hdr.rampDir = 1;
    // Samples rise by 0x100 from 0x4000: sample 64 is 0x4000 + 64 * 0x100 = 0x8000, the header's
    // offset, and the last, sample 99, is 0xA300, which still fits in 16 bits.
    std::vector<std::uint16_t> samples(static_cast<std::size_t>(hdr.nPoints));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint16_t>(0x4000 + 0x100 * i);
    char* name = nullptr;
    // The name is asked for only after hdr is fully filled in, since the call is given the header.
    err_code_t err = rr_get_std_ramp_filename(&hdr, &name);
    if (err != 0)
        return err;
    // A ramp of that name in the folder already is someone's own: it stays.
    const std::filesystem::path path = std::filesystem::path(folder) / name;
    std::error_code ec;
    // If exists() itself fails, it sets ec and returns false, so the write is still tried and its
    // own error is returned.
    if (std::filesystem::exists(path, ec))
        return 0;
    return rr_write_ramp_file(path.string().c_str(), &hdr, samples.data());
}

void sim_instrument::fail_system_error(std::uint8_t byte)
{
    if (board_ != nullptr)
        board_->update([&](sim_instrument_board::State& s) { s.syserr = byte; });
}

void sim_instrument::fail_supply(sim_rail rail)
{
    // Pardo has no rail table; the fault goes through its model's supply flags instead.
    if (pardo_ != nullptr) {
        pardo_->set_supply_faults(false, true);
        return;
    }
    board_->update([&](sim_instrument_board::State& s) {
        s.power_check = rail_byte(family_, rail);
        // -15 V drops to 40 and the other rails to 100, against the healthy 15, 204 and 220 that
        // the constructor set.
        s.adc[rail_adc(rail)] = rail == sim_rail::n15 ? 40 : 100;
    });
}

void sim_instrument::fail_scanner_supply()
{
    // Only the +200 V reading changes, from the constructor's 190 to 150; POWER_CHK stays as it
    // was.
    if (board_ != nullptr)
        board_->update([&](sim_instrument_board::State& s) { s.adc[3] = 150; });
}

void sim_instrument::mismatch_identity()
{
    // On Pardo the mismatch is a board kind of KLV; the serial boards report serial 4712 against
    // the record's 4711.
    if (pardo_ != nullptr)
        pardo_->set_board(INSTR_BD_KLV, 0x21);
    else
        board_->update([&](sim_instrument_board::State& s) { s.serial = serial + 1; });
}

void sim_instrument::silence_board()
{
    // Pardo fails reads on port unit 0; the serial board gets a silence fault on command -1, which
    // matches any command.
    if (pardo_ != nullptr)
        pardo_->fail_port(0, false);
    else
        board_->fault(-1, sim_instrument_board::Fault::silence, -1);
}

void sim_instrument::silence_wave_monitor()
{
    if (wave_monitor_ != nullptr)
        wave_monitor_->fault("*", sim_serial_device::Fault::no_reply, -1);
}

void sim_instrument::silence_temp_controller()
{
    if (temp_ != nullptr)
        temp_->fault("*", sim_temp_controller::Fault::silence, -1);
}
