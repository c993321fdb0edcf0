#include "sim/vdx_client.h"

sim_vdx_client::sim_vdx_client() : sim_stand_in_client("Quorantix.dll")
{
    // If the base client failed, vdx_ stays null, and no position form is set up.
    if (!failure().empty())
        return;
    // The client holds the library loaded (the base class does), so this
    // finds the instance that the binding will bind.
    vdx_ = sim_control_of<sim_vdx_control_t>("Quorantix.dll", SIM_VDX_CONTROL);
    if (vdx_ == nullptr)
        failure_ = "Quorantix.dll has no VDX control of this build";
    // Hiding entries goes through the generic control, so this runs even when vdx_ is null.
    show_position_form(SIM_VDX_SINGLE_POSITION);
}

sim_vdx_client::~sim_vdx_client() = default;

const std::string& sim_vdx_client::failure() const
{
    return failure_.empty() ? sim_stand_in_client::failure() : failure_;
}

bool sim_vdx_client::show_position_form(sim_vdx_position_form_t form)
{
    // SINGLE hides the actual and commanded entries, SPLIT hides GetPosition_QTX, and BOTH hides
    // nothing.
    bool split = form != SIM_VDX_SINGLE_POSITION;
    bool single = form != SIM_VDX_SPLIT_POSITION;
    // && stops at the first failing hide and leaves the later entries as they were.
    return hide_entry("GetPosition_QTX", !single) && hide_entry("GetActualPosition_QTX", !split) &&
           hide_entry("GetCommandedPosition_QTX", !split);
}

bool sim_vdx_client::push_event(std::int32_t code)
{
    // True only when the table exists and the control answers SIM_CONTROL_OK.
    return vdx_ != nullptr && vdx_->push_event(code) == SIM_CONTROL_OK;
}

std::int32_t sim_vdx_client::events_pending() const { return vdx_ == nullptr ? 0 : vdx_->events_pending(); }

bool sim_vdx_client::set_error_text(const char* text)
{
    return vdx_ != nullptr && vdx_->set_error_text(text) == SIM_CONTROL_OK;
}

bool sim_vdx_client::can_pdo(std::int32_t cob_id, std::int32_t word, const std::array<std::uint8_t, 8>& data)
{
    return vdx_ != nullptr && vdx_->can_pdo(cob_id, word, data.data()) == SIM_CONTROL_OK;
}

bool sim_vdx_client::can_emcy(std::int32_t node, std::int32_t error_code, std::int32_t word,
                              std::uint8_t error_register, const std::array<std::uint8_t, 5>& data,
                              std::uint8_t flag)
{
    return vdx_ != nullptr &&
           vdx_->can_emcy(node, error_code, word, error_register, data.data(), flag) == SIM_CONTROL_OK;
}

bool sim_vdx_client::set_move_polls(std::int32_t axis, std::int32_t polls)
{
    // For axis 2 with 3 polls, this sets "axis.2.move_polls" to "3".
    const std::string key = "axis." + std::to_string(axis) + ".move_polls";
    return set_scenario(key.c_str(), std::to_string(polls).c_str());
}

void sim_vdx_client::reset()
{
    sim_stand_in_client::reset();
    // The single form is applied again after the base reset.
    show_position_form(SIM_VDX_SINGLE_POSITION);
}

bool sim_vdx_client::set_xz_stage()
{
    static const char* const items[][2] = {
        {"handle", "5"},           {"axis.0.label", "X"},        {"axis.0.node", "0"},
        {"axis.0.pitch", "1000"},  {"axis.0.travel_min", "-10"}, {"axis.0.travel_max", "10"},
        {"axis.2.label", "Z"},     {"axis.2.node", "2"},         {"axis.2.pitch", "500"},
        {"axis.2.home_type", "5"}, {"axis.2.travel_min", "-1"},  {"axis.2.travel_max", "1"},
    };
    // Stops at the first rejected item, and the items set before it stay in the scenario.
    for (const auto& [key, value] : items)
        if (!set_scenario(key, value))
            return false;
    return true;
}
