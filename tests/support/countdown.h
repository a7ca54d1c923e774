// Ends of things running elsewhere (tasks, threads), awaited with a deadline.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavrin::test {

class Countdown {
public:
    explicit Countdown(int count) : left_(count) {}
    void down() {
        std::lock_guard lock(mutex_);
        if (--left_ == 0) zero_.notify_all();
    }
    // True once every count is down; false after `bound` (only a broken run waits that long).
    bool reached_zero(std::chrono::milliseconds bound = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        return zero_.wait_for(lock, bound, [this] { return left_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable zero_;
    int left_;
};

}  // namespace tavrin::test
