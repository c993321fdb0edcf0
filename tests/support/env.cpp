#include "tests/support/env.h"

#include <cstdlib>

namespace pm_test {

#ifdef _WIN32
// The host drops a variable that is set to an empty value.
void set_env(const char* name, const char* value) { _putenv_s(name, value); }
void unset_env(const char* name) { _putenv_s(name, ""); }
#else
void set_env(const char* name, const char* value) { setenv(name, value, 1); }
void unset_env(const char* name) { unsetenv(name); }
#endif

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name)
{
    if (const char* old = std::getenv(name))
        saved_ = old;
    set_env(name, value.c_str());
}

ScopedEnv::~ScopedEnv()
{
    if (saved_)
        set_env(name_.c_str(), saved_->c_str());
    else
        unset_env(name_.c_str());
}

} // namespace pm_test
