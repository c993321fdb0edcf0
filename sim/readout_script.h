// The answers of a simulated read-out: a standing answer, and a script of
// answers that go first, one per query. Safe to set from the test while the
// device thread answers.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

class sim_reply_script {
  public:
    explicit sim_reply_script(std::string standing) : standing_(std::move(standing)) {}
    // The answer once the script is used up.
    void set(std::string answer);
    // Answers for the next queries, in order, before the standing one.
    void script(const std::vector<std::string>& answers);
    // The next answer.
    std::string next();
    // Bytes sent once, right after the next answer.
    void trail(std::string bytes);
    // The next answer as a line with the given end, and the trailing bytes
    // after it.
    std::string next_line(const std::string& end);

  private:
    std::mutex lock_;
    std::string standing_;
    std::deque<std::string> queue_;
    std::string trail_;
};
