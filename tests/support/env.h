// Setting and clearing environment variables from a test.
#pragma once

#include <optional>
#include <string>

namespace pm_test {

void set_env(const char* name, const char* value);
void unset_env(const char* name);

// Sets a variable while the object lives and then puts back what was there.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

} // namespace pm_test
