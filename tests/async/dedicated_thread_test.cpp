/*
 * Checks that tasks given to a dedicated thread keep running on it, whatever they await, and that
 * its timers, cancellation and executor behave as expected. Tasks log thread names or labels in a
 * locked list, and the tests compare that list after waiting on the task handles. Coroutine
 * lambdas are kept in named variables, because a running task reads its captures through the
 * closure.
 */
#include "lib/async/dedicated_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include "lib/async/mutex.h"
#include "lib/log/panic.h"
#include "wait.h"

namespace tavrin::async {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A log shared by tasks and the test thread. get() returns a copy made under the lock, so it can
// be polled while tasks still add to it.
struct Seen {
    std::mutex m;
    std::vector<std::string> names;
    void add(std::string s) {
        std::lock_guard lock(m);
        names.push_back(std::move(s));
    }
    std::vector<std::string> get() {
        std::lock_guard lock(m);
        return names;
    }
};

// Whatever the task awaits, it goes on on the thread it was given.
TEST(DedicatedThread, TheTaskResumesOnItsThreadAfterEveryKindOfWait) {
    DedicatedThread thread("tavrin-paced");
    AsyncMutex mutex;
    // Held by the test so that the task is forced to wait at mutex.lock().
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    Seen seen;
    std::atomic<Clock::duration> slept{};
    auto task = [&]() -> Task<void> {
        seen.add(current_thread_name());
        const auto before = Clock::now();
        co_await thread.sleep_for(20ms);
        slept = Clock::now() - before;
        seen.add(current_thread_name());
        // The lambda runs on the blocking pool and returns that thread's name, while add() runs
        // after the resume. This is entry 2, the one name that must differ.
        seen.add(co_await run_blocking([] { return current_thread_name(); }));
        seen.add(current_thread_name());
        auto guard = co_await mutex.lock();  // released by another thread below
        seen.add(current_thread_name());
        co_await async::sleep_for(1ms);  // the runtime's timer completes here too
        seen.add(current_thread_name());
    };
    auto handle = thread.spawn(task());
    // Four entries mean the task has passed the sleep and the blocking call, and that only the
    // lock stands in its way. Releasing earlier could let it take the mutex without waiting.
    ASSERT_TRUE(eventually([&] { return seen.get().size() == 4; }));
    held->release();
    handle.wait();
    const auto names = seen.get();
    ASSERT_EQ(names.size(), 6u);
    // Index 0 is the start; 1, 3, 4 and 5 follow the thread's sleep, the blocking call, the lock
    // and the runtime's sleep.
    for (std::size_t i : {0, 1, 3, 4, 5}) EXPECT_EQ(names[i], "tavrin-paced") << "after wait " << i;
    EXPECT_EQ(names[2].rfind("tavrin-blocking-", 0), 0u) << names[2];
    EXPECT_GE(slept.load(), 20ms);
}

// The sleeps start as slow, fast, middle but end after 10, 30 and 60 ms, so neither spawn order
// nor its reverse would pass.
TEST(DedicatedThread, SleepsEndInTheOrderOfTheirDeadlines) {
    DedicatedThread thread("tavrin-paced");
    Seen seen;
    auto sleeper = [&](std::string name, Clock::duration d) -> Task<void> {
        co_await thread.sleep_for(d);
        seen.add(std::move(name));
    };
    auto slow = thread.spawn(sleeper("slow", 60ms));
    auto fast = thread.spawn(sleeper("fast", 10ms));
    auto middle = thread.spawn(sleeper("middle", 30ms));
    slow.wait();
    fast.wait();
    middle.wait();
    EXPECT_EQ(seen.get(), (std::vector<std::string>{"fast", "middle", "slow"}));
}

TEST(DedicatedThread, AbortEndsASleepAndLeavesOthersRunning) {
    DedicatedThread thread("tavrin-paced");
    std::atomic<bool> woke{false}, other_woke{false};
    auto long_sleep = [&]() -> Task<void> {
        // An hour is far beyond the test's run, so wait() can return only because the abort ended
        // the sleep.
        co_await thread.sleep_for(1h);
        woke = true;
    };
    auto short_sleep = [&]() -> Task<void> {
        co_await thread.sleep_for(50ms);
        other_woke = true;
    };
    auto handle = thread.spawn(long_sleep());
    auto other = thread.spawn(short_sleep());
    // Gives both tasks time to reach their sleeps, well before the 50 ms one ends.
    std::this_thread::sleep_for(5ms);
    handle.abort();
    handle.wait();
    EXPECT_FALSE(woke);
    other.wait();
    EXPECT_TRUE(other_woke);
}

// A suspended task's frame is destroyed with the thread: what it holds is let go.
TEST(DedicatedThread, DestroyingTheThreadEndsItsSuspendedTasks) {
    AsyncMutex mutex;
    std::atomic<bool> started{false}, woke{false};
    // Declared outside the block so that it survives the thread and can be used afterwards.
    TaskHandle handle;
    {
        DedicatedThread thread("tavrin-paced");
        auto task = [&]() -> Task<void> {
            auto guard = co_await mutex.lock();
            started = true;
            co_await thread.sleep_for(1h);
            woke = true;
        };
        handle = thread.spawn(task());
        // Once started is set, the task owns the mutex, so the later try_lock() succeeds only if
        // the frame's guard was destroyed.
        ASSERT_TRUE(eventually([&] { return started.load(); }));
    }
    EXPECT_FALSE(woke);
    EXPECT_TRUE(mutex.try_lock().has_value()) << "the guard in the ended task's frame still holds the lock";
    handle.abort();  // the handle outlives the thread: nothing happens
}

// Dispatched work runs at once on the thread and waits its turn elsewhere;
// posted work always waits its turn.
TEST(DedicatedThread, DispatchRunsAtOnceOnlyOnTheThread) {
    DedicatedThread thread("tavrin-paced");
    Seen seen;
    std::promise<void> done;
    // The outer handler puts the code on the thread. From there the inner post must wait for it to
    // return, while the dispatch runs inline, which gives "dispatched", "after both", "posted".
    boost::asio::post(thread.get_executor(), [&] {
        boost::asio::post(thread.get_executor(), [&] {
            seen.add("posted");
            done.set_value();
        });
        boost::asio::dispatch(thread.get_executor(), [&] { seen.add("dispatched"); });
        seen.add("after both");
    });
    done.get_future().wait();
    EXPECT_EQ(seen.get(), (std::vector<std::string>{"dispatched", "after both", "posted"}));

    std::promise<std::string> where;
    // Called from the test thread, so here dispatch has to hand the work over instead of running
    // it inline.
    boost::asio::dispatch(thread.get_executor(), [&] { where.set_value(current_thread_name()); });
    EXPECT_EQ(where.get_future().get(), "tavrin-paced");
}

}  // namespace
}  // namespace tavrin::async
