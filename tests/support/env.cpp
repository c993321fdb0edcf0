/*
 * Wraps the platform's environment calls. ScopedEnv saves any earlier value before it sets its
 * own, and on destruction it puts that value back or removes the variable.
 */
#include "tests/support/env.h"

#include "platform/process.h"

namespace pm_test {

void set_env(const char* name, const char* value) { pf_set_env(name, value); }
void unset_env(const char* name) { pf_unset_env(name); }

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name)
{
    std::string old;
    if (pf_get_env(name, old))
        saved_ = old;
    set_env(name, value.c_str());
}

ScopedEnv::~ScopedEnv()
{
    // An empty saved_ means the variable did not exist before, so it is removed rather than set to
    // an empty string.
    if (saved_)
        set_env(name_.c_str(), saved_->c_str());
    else
        unset_env(name_.c_str());
}

} // namespace pm_test
