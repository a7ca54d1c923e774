// Work handed to a thread of its own queue and awaited from a task: it runs
// there, the task resumes on the runtime, and what the work threw reaches it.
#include "lib/async/posted.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "lib/async/block_on.h"

namespace tavrin::async {
namespace {

// A queue drained by one thread, as a toolkit's main loop is.
class Loop {
public:
    Loop() : thread_([this] { drain(); }) {}
    ~Loop() {
        post(nullptr);
        thread_.join();
    }
    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        ready_.notify_one();
    }
    Poster poster() {
        return [this](std::function<void()> fn) { post(std::move(fn)); };
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    void drain() {
        for (;;) {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return !queue_.empty(); });
            auto fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            if (!fn) return;
            fn();
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    std::thread thread_;
};

TEST(RunPosted, RunsOnTheQueuesThreadAndResumesOnTheRuntime) {
    Loop loop;
    auto task = [](Loop& l) -> Task<bool> {
        std::thread::id ran_on;
        auto op = run_posted(l.poster(), [&ran_on] { ran_on = std::this_thread::get_id(); });
        co_await std::move(op);
        co_return ran_on == l.id() && std::this_thread::get_id() != l.id();
    };
    EXPECT_TRUE(block_on(task(loop)));
}

TEST(RunPosted, HandsOnWhatTheWorkThrew) {
    Loop loop;
    auto task = [](Loop& l) -> Task<void> {
        auto op = run_posted(l.poster(), [] { throw std::runtime_error("window gone"); });
        co_await std::move(op);
    };
    EXPECT_THROW(block_on(task(loop)), std::runtime_error);
}

}  // namespace
}  // namespace tavrin::async
