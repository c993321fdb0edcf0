#include "sim/pmac_client.h"

#include "platform/events.h"

namespace {

// Turns pf_event_set's bool into the 1 or 0 that sim_pmac_signaller_t returns.
std::int32_t signal_event(std::intptr_t event) { return pf_event_set(event) ? 1 : 0; }

} // namespace

sim_pmac_client::sim_pmac_client() : sim_stand_in_client("PComm32.dll")
{
    // If the base class could not load the library, pmac_ stays null and the base's failure is
    // what failure() reports.
    if (!failure().empty())
        return;
    // The client holds the library loaded (the base class does), so this
    // finds the instance that the binding will bind.
    pmac_ = sim_control_of<sim_pmac_control_t>("PComm32.dll", SIM_PMAC_CONTROL);
    if (pmac_ == nullptr)
        failure_ = "PComm32.dll has no PMAC control of this build";
    // Runs on success and on failure alike; when pmac_ is null it only clears the log mark.
    reset();
}

sim_pmac_client::~sim_pmac_client() = default;

const std::string& sim_pmac_client::failure() const
{
    // The client's own reason takes precedence. It is set only after the base loaded the library,
    // so the two reasons never compete.
    return failure_.empty() ? sim_stand_in_client::failure() : failure_;
}

bool sim_pmac_client::set_var(std::int32_t board, char letter, std::uint16_t number, const std::string& value)
{
    // For example, board 0, 'P', 953 gives "board.0.var.P953", the scenario key the generic
    // control parses.
    std::string key = "board." + std::to_string(board) + ".var." + letter + std::to_string(number);
    return set_scenario(key.c_str(), value.c_str());
}

bool sim_pmac_client::push_chars(std::int32_t board, const std::string& chars)
{
    // The text is passed by pointer and size, so embedded NUL characters reach the board's queue.
    return pmac_ != nullptr && pmac_->push_chars(board, chars.data(), chars.size()) == SIM_CONTROL_OK;
}

std::uint64_t sim_pmac_client::chars_pending(std::int32_t board) const
{
    return pmac_ == nullptr ? 0 : pmac_->chars_pending(board);
}

bool sim_pmac_client::set_response(const std::string& command, const std::string& reply)
{
    return pmac_ != nullptr &&
           pmac_->set_response(command.c_str(), reply.data(), reply.size()) == SIM_CONTROL_OK;
}

bool sim_pmac_client::fire_interrupt(std::int32_t board)
{
    return pmac_ != nullptr && pmac_->fire_interrupt(board) == SIM_CONTROL_OK;
}

std::intptr_t sim_pmac_client::hooked_event(std::int32_t board) const
{
    return pmac_ == nullptr ? 0 : pmac_->hooked_event(board);
}

std::optional<double> sim_pmac_client::var(std::int32_t board, char letter, std::uint16_t number) const
{
    double value = 0;
    // A read_var answer of 0 means the board has no such variable; nullopt keeps that apart from a
    // stored 0.
    if (pmac_ == nullptr || pmac_->read_var(board, letter, number, &value) == 0)
        return std::nullopt;
    return value;
}

bool sim_pmac_client::board_open(std::int32_t board) const
{
    return pmac_ != nullptr && pmac_->board_open(board) != 0;
}

std::vector<std::string> sim_pmac_client::log_of(const std::vector<std::string>& entries) const
{
    std::vector<std::string> out;
    // A line matches when it begins with the entry name followed by '('. For example,
    // "PmacGetVariableLong" matches "PmacGetVariableLong(0,P,1,0) = 3" but not a longer name
    // sharing that prefix.
    for (const std::string& line : log(log_mark_))
        for (const std::string& e : entries)
            if (line.compare(0, e.size() + 1, e + "(") == 0)
                out.push_back(line);
    return out;
}

// Stores the current length of the log, so later log_of calls start at the first line added after
// this point.
void sim_pmac_client::mark_log() { log_mark_ = log_count(); }

void sim_pmac_client::reset()
{
    sim_stand_in_client::reset();
    log_mark_ = 0;
    if (pmac_ != nullptr)
        pmac_->set_signaller(signal_event);
}
