/*
 * Hands out a read-out's answers under one mutex: scripted answers first, in order, then the
 * standing answer for every later query, with trailing bytes added once after the next line.
 */
#include "sim/readout_script.h"

#include <utility>

void sim_reply_script::set(std::string answer)
{
    std::lock_guard<std::mutex> hold(lock_);
    standing_ = std::move(answer);
}

void sim_reply_script::script(const std::vector<std::string>& answers)
{
    std::lock_guard<std::mutex> hold(lock_);
    queue_.insert(queue_.end(), answers.begin(), answers.end());
}

std::string sim_reply_script::next()
{
    std::lock_guard<std::mutex> hold(lock_);
    if (queue_.empty())
        return standing_;
    std::string answer = std::move(queue_.front());
    queue_.pop_front();
    return answer;
}

void sim_reply_script::trail(std::string bytes)
{
    std::lock_guard<std::mutex> hold(lock_);
    trail_ = std::move(bytes);
}

std::string sim_reply_script::next_line(const std::string& end)
{
    // next locks and unlocks on its own, so the lock is taken again for the trail; exchange
    // empties it so the bytes go out once.
    std::string line = next() + end;
    std::lock_guard<std::mutex> hold(lock_);
    return line + std::exchange(trail_, std::string());
}
