/*
 * Simulates the instrument board's framed serial protocol: each frame is LEN, code, data and a
 * checksum of everything after LEN, with a longer form for ramp data. The serial device cuts
 * frames with board_framing and hands each to answer, which checks it, applies any queued fault,
 * runs act on the shared State under lock_, and prefixes queued report frames. act maps the
 * command set's codes to commands and either changes State and acks or answers from it, padded to
 * the reply length the command table gives. Tests shape the board through update, fault and
 * queue_reports, and through helpers such as sim_tolvar_counter.
 */
#include "sim/instrument_board_sim.h"

#include <algorithm>
#include <utility>

#include "instrument/board/kx_cmds.h"

namespace {

// Sums bytes [from, to) modulo 256, clipped at the string's end.
std::uint8_t sum(const std::string& bytes, std::size_t from, std::size_t to)
{
    unsigned s = 0;
    for (std::size_t i = from; i < to && i < bytes.size(); ++i)
        s += static_cast<std::uint8_t>(bytes[i]);
    return static_cast<std::uint8_t>(s);
}

// Writes the low n bytes of value big-endian: be(0x1234, 2) gives {0x12, 0x34}; higher bytes are
// dropped and n of 0 or less gives nothing.
std::vector<std::uint8_t> be(std::int64_t value, int n)
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(std::max(n, 0)));
    for (int i = n - 1; i >= 0; --i, value >>= 8)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    return out;
}

// The inverse of be without sign extension: {0xFF, 0xFE} reads as 65534.
std::int64_t be_value(const std::uint8_t* bytes, int n)
{
    std::int64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | bytes[i];
    return v;
}

// A frame's total size: LEN + 1, or for RAMP_DATA the header, the samples
// and their checksum.
sim_serial_device::Framing board_framing(int ramp_data_code)
{
    sim_serial_device::Framing f;
    // Returning 0 means the frame is not complete yet, so the device waits for more bytes.
    f.frame_length = [ramp_data_code](std::string_view pending) -> std::size_t {
        if (pending.size() < 2)
            return 0;
        // An ordinary frame of LEN 2 is three bytes: LEN, code and checksum.
        std::size_t total = static_cast<std::uint8_t>(pending[0]) + std::size_t{1};
        // A ramp data frame carries LEN 4 and a 16-bit sample count; with n = 3 it totals 5 + 6 +
        // 1 = 12 bytes.
        if (static_cast<std::uint8_t>(pending[1]) == ramp_data_code && pending[0] == 4) {
            if (pending.size() < 5)
                return 0;
            std::size_t n =
                static_cast<std::uint8_t>(pending[2]) * 256u + static_cast<std::uint8_t>(pending[3]);
            total = 5 + 2 * n + 1;
        }
        return pending.size() >= total ? total : 0;
    };
    // Every complete frame goes to the one "frame" handler, so unknown codes also reach answer and
    // get a NAK there.
    f.command = [](std::string_view) { return std::string("frame"); };
    return f;
}

// Changes the newest load, if the log keeps one, through the log, which
// counts what its samples cost again.
template <class F> void change_newest(sim_bounded_lines<sim_instrument_board::RampLoad>& loads, F&& change)
{
    // next() - 1 is the newest load's index.
    loads.change(loads.next() - 1, std::forward<F>(change));
}

// One moving poll: 1 while polls are left (a negative count never runs out).
std::uint8_t moving(int& polls_left)
{
    // With polls_left 2 successive calls give 1, 1, then 0 from then on.
    if (polls_left == 0)
        return 0;
    if (polls_left > 0)
        --polls_left;
    return 1;
}

} // namespace

std::string sim_instrument_board::frame(std::uint8_t code, const std::vector<std::uint8_t>& data)
{
    std::string out;
    // LEN counts the code, data and checksum, so the whole frame is LEN + 1 bytes; ack() is 02 FF
    // FF.
    out += static_cast<char>(data.size() + 2);
    out += static_cast<char>(code);
    for (std::uint8_t b : data)
        out += static_cast<char>(b);
    out += static_cast<char>(sum(out, 1, out.size()));
    return out;
}

std::string sim_instrument_board::ack() { return frame(0xFF, {}); }
std::string sim_instrument_board::nak() { return frame(0xFE, {}); }

sim_instrument_board::sim_instrument_board(int instrBdType)
    : set_(kx_set_of_board(instrBdType)),
      device_(board_framing(kx_cmd_code(kx_set_of_board(instrBdType), KX_CMD_RAMP_DATA)), nak())
{
    // Codes below 0 mark commands the board's set lacks; those get no entry, so their frames are
    // answered with NAK.
    for (int cmd = 0; cmd < KX_N_CMDS; ++cmd) {
        int c = kx_cmd_code(set_, static_cast<kx_cmd_t>(cmd));
        if (c >= 0)
            cmd_of_code_[c] = cmd;
    }
    state_.board_kind = static_cast<std::uint8_t>(instrBdType);
    device_.on("frame", [this](std::string_view f) { return answer(std::string(f)); });
}

void sim_instrument_board::attach(sim_serial_line& line)
{
    // Kept so send_report can write unsolicited frames; before attach, send_report sends nothing.
    line_ = &line;
    device_.attach(line);
}

sim_instrument_board::State sim_instrument_board::state() const
{
    std::lock_guard<std::mutex> hold(lock_);
    return state_;
}

void sim_instrument_board::update(const std::function<void(State&)>& change)
{
    std::lock_guard<std::mutex> hold(lock_);
    change(state_);
}

void sim_instrument_board::fault(int cmd, Fault kind, int calls, std::size_t bytes)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Faults are checked in the order added; cmd -1 matches any command, and a negative call count
    // never runs out.
    faults_.push_back({cmd, kind, calls, bytes});
}

void sim_instrument_board::queue_reports(std::vector<std::pair<std::uint8_t, std::uint8_t>> reports)
{
    std::lock_guard<std::mutex> hold(lock_);
    // Queued reports go out ahead of the next reply, not at once.
    reports_.insert(reports_.end(), reports.begin(), reports.end());
}

void sim_instrument_board::send_report(std::uint8_t code, std::uint8_t value)
{
    if (line_ != nullptr)
        line_->send(frame(code, {value}));
}

void sim_tolvar_counter::set(sim_tolvar_reading reading)
{
    board_.update([&](sim_instrument_board::State& s) { s.tolvar = reading; });
}

void sim_tolvar_counter::script(const std::vector<sim_tolvar_reading>& readings)
{
    board_.update([&](sim_instrument_board::State& s) {
        // Scripted readings are used before the steady reading, one per position request.
        s.tolvar_script.insert(s.tolvar_script.end(), readings.begin(), readings.end());
    });
}

void sim_tolvar_counter::fail(sim_board_fault kind, int calls, std::size_t bytes)
{
    board_.fault(KX_CMD_TOLVAR_POS, kind, calls, bytes);
}

std::vector<std::string> sim_instrument_board::frames(std::size_t since, std::size_t* end) const
{
    return device_.log(since, end);
}

int sim_instrument_board::code(int cmd) const { return kx_cmd_code(set_, static_cast<kx_cmd_t>(cmd)); }

std::string sim_instrument_board::data_reply(int cmd, std::vector<std::uint8_t> data)
{
    int c = code(cmd);
    int reply = kx_cmd_len_table[set_][c].reply;
    // Pads with zeros or truncates to the table's reply length minus LEN and code: a reply length
    // of 6 carries four data bytes.
    data.resize(static_cast<std::size_t>(std::max(reply - 2, 0)));
    return frame(static_cast<std::uint8_t>(c), data);
}

std::string sim_instrument_board::answer(const std::string& f)
{
    // The counter goes up when answer returns, after the lock is released, including for NAK and
    // silence.
    struct Count {
        std::atomic<int>& n;
        ~Count() { ++n; }
    } count{handled_};
    std::lock_guard<std::mutex> hold(lock_);
    const auto code = static_cast<std::uint8_t>(f[1]);
    auto known = cmd_of_code_.find(code);
    const int cmd = known == cmd_of_code_.end() ? -1 : known->second;
    // Both checksums of a ramp frame are verified: the header's over bytes 1 to 3 and the trailing
    // one over the samples.
    const bool ramp_data = cmd == KX_CMD_RAMP_DATA && f[0] == 4;
    bool intact = ramp_data ? static_cast<std::uint8_t>(f[4]) == sum(f, 1, 4) &&
                                  static_cast<std::uint8_t>(f.back()) == sum(f, 5, f.size() - 1)
                            : static_cast<std::uint8_t>(f.back()) == sum(f, 1, f.size() - 1);
    // A request length of 0 in the table means the set does not accept the command; cmd < 0 is
    // tested first so an unknown code never indexes the table.
    if (!intact || cmd < 0 || kx_cmd_len_table[set_][code].request == 0) {
        if (ramp_data)
            ++state_.bad_ramp_frames;
        return nak();
    }
    Pending* fault = nullptr;
    for (Pending& p : faults_)
        if (p.calls != 0 && (p.cmd == -1 || p.cmd == cmd)) {
            if (p.calls > 0)
                --p.calls;
            fault = &p;
            break;
        }
    // Arguments skip LEN and code; nargs leaves out the trailing checksum.
    const auto* args = reinterpret_cast<const std::uint8_t*>(f.data()) + 2;
    const int nargs = static_cast<int>(f.size()) - 3;
    std::string reply;
    if (fault == nullptr) {
        reply = act(cmd, args, nargs, f);
    } else {
        // A faulted frame leaves the board as it was, the copy going back
        // whole, so that the logs hold no more than they count.
        State kept = state_;
        // act still runs so the faulted reply has the right shape, but State, including its logs,
        // is restored.
        reply = act(cmd, args, nargs, f);
        state_ = std::move(kept);
        switch (fault->kind) {
        case Fault::nak:
            reply = nak();
            break;
        case Fault::bad_checksum:
            // Corrupts only the checksum byte; the payload stays as act made it.
            reply.back() = static_cast<char>(reply.back() + 1);
            break;
        case Fault::silence:
            // Silence returns before the reports are flushed, so they stay queued for the next
            // answered frame.
            return "";
        case Fault::short_reply:
            // A byte count beyond the reply's length leaves it whole.
            reply = reply.substr(0, fault->bytes);
            break;
        }
    }
    std::string out;
    for (auto [c, v] : reports_)
        out += frame(c, {v});
    reports_.clear();
    return out + reply;
}

std::string sim_instrument_board::act(int cmd, const std::uint8_t* args, int nargs, const std::string& f)
{
    State& s = state_;
    // The table's reply length less LEN and code; 0 or less means the command answers with ACK.
    const int data_len = kx_cmd_len_table[set_][code(cmd)].reply - 2;
    auto value = [&] { return be_value(args, nargs); };
    switch (cmd) {
    case KX_CMD_POWER_CHK:
        return data_reply(cmd, {s.power_check});
    case KX_CMD_SYSERR:
        return data_reply(cmd, {s.syserr});
    case KX_CMD_PZT_CHK:
        return data_reply(cmd, {s.pzt_chk});
    case KX_CMD_DD_VOLTCHK:
        return data_reply(cmd, {s.dd_voltchk});
    case KX_CMD_EE_SYSTEM_SET:
        s.system_type = args[0];
        break;
    case KX_CMD_EE_CAMERA_SET:
        s.camera_type = args[0];
        break;
    case KX_CMD_EE_LIGHT_SET:
        s.light_type = args[0];
        break;
    case KX_CMD_EE_INSTRBD_SET:
        s.board_kind = args[0];
        break;
    case KX_CMD_EE_SERIAL_SET:
        s.serial = static_cast<std::int32_t>(value());
        break;
    case KX_CMD_EE_SYSDATE_SET:
        s.date = static_cast<std::uint16_t>(value());
        break;
    case KX_CMD_EE_SYSTEM_READ:
        return data_reply(cmd, {s.system_type});
    case KX_CMD_EE_CAMERA_READ:
        return data_reply(cmd, {s.camera_type});
    case KX_CMD_EE_LIGHT_READ:
        return data_reply(cmd, {s.light_type});
    case KX_CMD_EE_INSTRBD_READ:
        return data_reply(cmd, {s.board_kind});
    case KX_CMD_EE_SERIAL_READ:
        return data_reply(cmd, be(static_cast<std::uint32_t>(s.serial), 4));
    case KX_CMD_EE_SYSDATE_READ:
        return data_reply(cmd, be(s.date, 2));
    case KX_CMD_ADC_P12_READ:
    case KX_CMD_ADC_N15_READ:
    case KX_CMD_ADC_P15_READ:
    case KX_CMD_ADC_P200_READ:
        // The four ADC read commands must follow each other in kx_cmd_t, P12 first, to index
        // adc[0] to adc[3].
        return data_reply(cmd, {s.adc[cmd - KX_CMD_ADC_P12_READ]});
    case KX_CMD_SW_VERSION:
        return data_reply(cmd, {s.sw_version});
    case KX_CMD_EXPANSION_BD:
        return data_reply(cmd, {s.expansion});
    case KX_CMD_READ_IO:
        // The first two argument bytes are the big-endian I/O address and are echoed before the
        // value.
        return data_reply(cmd, {args[0], args[1], s.io[static_cast<int>(be_value(args, 2))]});
    case KX_CMD_WRITE_IO:
        s.io[static_cast<int>(be_value(args, 2))] = args[2];
        break;
    case KX_CMD_LLC_SET:
        s.llc = static_cast<int>(value());
        break;
    case KX_CMD_LLC_READ: {
        // The reply is built before the drift is added, so with llc 100 and drift 5 reads give
        // 100, then 105.
        std::string reply = data_reply(cmd, be(s.llc, data_len));
        s.llc += s.llc_drift;
        return reply;
    }
    case KX_CMD_LLC_STABLE:
        // A negative llc_unstable_polls keeps the level unstable for good.
        if (s.llc_unstable_polls == 0)
            return data_reply(cmd, {1});
        if (s.llc_unstable_polls > 0)
            --s.llc_unstable_polls;
        return data_reply(cmd, {0});
    case KX_CMD_LLC_MODE_SET:
        s.llc_mode = args[0];
        s.llc_mode_value = static_cast<int>(be_value(args + 1, nargs - 1));
        break;
    case KX_CMD_LLC_MODE_READ:
        return data_reply(cmd, {s.llc_mode});
    case KX_CMD_RAMP_REQUEST:
        // Answers at most the twelve slot bytes, fewer when the reply is shorter.
        return data_reply(cmd, std::vector<std::uint8_t>(s.slots, s.slots + std::min(data_len, 12)));
    case KX_CMD_RAMP_LOAD: {
        RampLoad load;
        // Every load is logged with its full header, even for a slot number of 12 or more that
        // changes no slot.
        load.slot = args[0];
        load.header.assign(args, args + nargs);
        s.loads.push(std::move(load));
        if (args[0] < 12)
            s.slots[args[0]] = args[1];
        break;
    }
    case KX_CMD_RAMP_DATA: {
        const std::size_t n = static_cast<std::size_t>(be_value(args, 2));
        change_newest(s.loads, [&](RampLoad& load) {
            // Samples are read from the raw frame from byte 5 on, past the header checksum, two
            // bytes each, high first.
            for (std::size_t i = 0; i < n; ++i)
                load.samples.push_back(static_cast<std::uint16_t>(
                    static_cast<std::uint8_t>(f[5 + 2 * i]) << 8 | static_cast<std::uint8_t>(f[6 + 2 * i])));
            ++load.blocks;
        });
        return data_reply(cmd, {s.ramp_data_status});
    }
    case KX_CMD_RAMP_COMPLETE:
        change_newest(s.loads, [](RampLoad& load) { load.completed = true; });
        break;
    case KX_CMD_RAMP_DELETE:
        if (args[0] < 12)
            s.slots[args[0]] = 255;
        break;
    case KX_CMD_RAMP_IDLE:
        return data_reply(cmd, {s.ramp_idle});
    case KX_CMD_RAMP_UPDATERATE:
        return data_reply(cmd, {s.updaterate_status});
    case KX_CMD_PC_ADC_READ: {
        // Queued readings are consumed one per read; once empty, the last one repeats.
        if (!s.adc_readings.empty()) {
            s.last_reading = s.adc_readings.front();
            s.adc_readings.pop_front();
        }
        std::vector<std::uint8_t> data{s.last_reading.first};
        for (std::uint8_t b : be(s.last_reading.second, 4))
            data.push_back(b);
        return data_reply(cmd, data);
    }
    case KX_CMD_PC_READ:
        return data_reply(cmd, s.pc_read);
    case KX_CMD_TOLVAR_POS: {
        sim_tolvar_reading r = s.tolvar;
        // Unlike the ADC queue, a scripted reading does not replace s.tolvar, so the steady
        // reading returns when the script ends.
        if (!s.tolvar_script.empty()) {
            r = s.tolvar_script.front();
            s.tolvar_script.pop_front();
        }
        std::vector<std::uint8_t> data = be(static_cast<std::uint32_t>(r.count), 4);
        data.push_back(r.valid);
        data.push_back(r.error);
        return data_reply(cmd, data);
    }
    case KX_CMD_PIFOC_LEVEL:
        s.pifoc_levels.push(static_cast<int>(value()));
        break;
    case KX_CMD_MOTOR_MOVE:
        // Only on the KX1 set with motor 0 does a move set the turret target and restart the
        // countdown.
        if (set_ == KX_SET_KX1 && args[0] == 0) {
            s.turret_target = args[2];
            s.turret_reads_left = s.turret_reads_to_arrive;
        }
        break;
    case KX_CMD_MOTOR_READ:
        // With turret_reads_to_arrive 2, the first read after a move still gives the old position
        // and the second gives the target.
        if (s.turret_reads_left > 0 && --s.turret_reads_left == 0)
            s.turret = s.turret_target;
        return data_reply(cmd, {s.turret});
    case KX_CMD_CHANGE_ALIGNVIEW:
        s.align_view = args[0];
        s.av_polls_left = s.av_moving_polls;
        break;
    case KX_CMD_AV_MOVING:
        // Reports 1 for av_moving_polls polls after a change, then 0.
        return data_reply(cmd, {moving(s.av_polls_left)});
    case KX_CMD_CHANGE_RINGSPOT:
        s.ring_spot = args[0];
        s.rs_polls_left = s.rs_moving_polls;
        break;
    case KX_CMD_RS_MOVING:
        return data_reply(cmd, {moving(s.rs_polls_left)});
    default:
        // Commands with reply data that act does not handle answer from s.replies, or zeros when
        // none is set; the rest are acknowledged.
        if (data_len > 0) {
            auto it = s.replies.find(cmd);
            return data_reply(cmd, it != s.replies.end() ? it->second : std::vector<std::uint8_t>{});
        }
        break;
    }
    return ack();
}
