#include "sim/stand_in_client.h"

#include <algorithm>
#include <utility>

#include "base/entry_table.h"

const sim_stand_in_control_t* sim_stand_in_control_of(pf_library_t library)
{
    // Null when the library exports no control entry, or when its record's size differs from this
    // build's struct.
    return sim_control_of<sim_stand_in_control_t>(library, SIM_STAND_IN_CONTROL);
}

void* sim_stand_in_resolver(pf_library_t library, const char* name)
{
    const sim_stand_in_control_t* control = sim_stand_in_control_of(library);
    // A hidden entry looks up as null even though the library exports it. A library without a
    // control record falls through to the plain lookup.
    if (control != nullptr && control->entry_hidden(name) != 0)
        return nullptr;
    return u_entry_lookup(library, name);
}

sim_stand_in_client::sim_stand_in_client(const char* library_name)
{
    int host_error = 0;
    pf_library_result_t r = pf_library_load(library_name, &library_, &host_error);
    if (r != PF_LIBRARY_OK) {
        // library_ stays 0 on this path, so the destructor has nothing to release and control_
        // stays null.
        failure_ = "cannot load " + pf_library_file_name(library_name) + ", host error " +
                   std::to_string(host_error);
        return;
    }
    control_ = sim_stand_in_control_of(library_);
    if (control_ == nullptr)
        failure_ = pf_library_file_name(library_name) + " has no control interface of this build";
}

sim_stand_in_client::~sim_stand_in_client()
{
    // Reset runs before the release, while this client's hold still keeps the control functions
    // loaded.
    reset();
    if (library_ != 0)
        pf_library_release(library_);
}

bool sim_stand_in_client::set_scenario(const char* key, const char* value)
{
    // Gives false both without a control and on any result other than SIM_CONTROL_OK; the same
    // holds for inject and hide_entry.
    return control_ != nullptr && control_->set_scenario(key, value) == SIM_CONTROL_OK;
}

bool sim_stand_in_client::inject(const char* entry, sim_fault_kind_t kind, std::int64_t value,
                                 std::int32_t calls)
{
    return control_ != nullptr && control_->inject_fault(entry, kind, value, calls) == SIM_CONTROL_OK;
}

bool sim_stand_in_client::hide_entry(const char* entry, bool hidden)
{
    return control_ != nullptr && control_->hide_entry(entry, hidden ? 1 : 0) == SIM_CONTROL_OK;
}

std::uint64_t sim_stand_in_client::log_count() const
{
    return control_ != nullptr ? control_->log_count() : 0;
}

std::vector<std::string> sim_stand_in_client::log(std::uint64_t since, std::uint64_t* end) const
{
    std::vector<std::string> lines;
    // The count is read once before the loop. Lines logged while the loop runs are left for the
    // next read, which starts from the value stored in end.
    const std::uint64_t count = log_count();
    if (end != nullptr)
        *end = count;
    if (control_ == nullptr)
        return lines;
    // Other threads log meanwhile and trim the front: a line is read whole
    // in one call, and one gone by then (read as empty) is left out.
    for (std::uint64_t n = std::max(since, control_->log_first()); n < count; ++n) {
        std::string line(128, '\0');
        std::uint64_t size = 0;
        // A length at or above the buffer size means the line and its 0 did not fit. The buffer
        // grows to length + 1 and the line is read again. For example, a 200-byte line returns 200
        // against 128, then fits in 201. The loop repeats because a repeated call can lengthen its
        // line between reads.
        while ((size = control_->log_line(n, line.data(), line.size())) >= line.size())
            line.resize(size + 1);
        // Drops the terminator and the spare bytes. A size of 0, for a line already gone, leaves
        // the string empty.
        line.resize(size);
        if (!line.empty())
            lines.push_back(std::move(line));
    }
    return lines;
}

void sim_stand_in_client::clear_log()
{
    if (control_ != nullptr)
        control_->clear_log();
}

void sim_stand_in_client::reset()
{
    if (control_ != nullptr)
        control_->reset();
}
