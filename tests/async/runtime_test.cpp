/*
 * Checks the shared runtime: spawning from ordinary threads, moving blocking calls to a separate
 * pool, and ending tasks through their handles. Results and exceptions of blocking work come back
 * through block_on, while spawned tasks report through atomics or a latch. An exception that
 * leaves a spawned task ends the process, which a death test confirms.
 */
#include "lib/async/runtime.h"

#include <gtest/gtest.h>

#include <latch>
#include <stdexcept>
#include <thread>

#include "lib/async/block_on.h"
#include "lib/async/task_handle.h"
#include "lib/log/panic.h"
#include "wait.h"

namespace tavrin::async {
namespace {

TEST(Runtime, HasAtLeastFourWorkers) { EXPECT_GE(Runtime::get().worker_count(), 4u); }

TEST(Runtime, SpawnFromManyThreads) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 500;
    // Counts 8 x 500 = 4000 runs. A lost task would leave wait() blocked forever, so passing that
    // line is the whole check.
    std::latch all_ran(kThreads * kPerThread);
    auto tick = [&]() -> Task<void> {
        all_ran.count_down();
        co_return;
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) spawn(tick());
        });
    }
    for (auto& t : threads) t.join();
    all_ran.wait();
    SUCCEED();
}

TEST(Runtime, RunBlockingUsesTheBlockingPoolAndCarriesResults) {
    auto names = []() -> Task<std::pair<std::string, std::string>> {
        std::string mine = current_thread_name();
        std::string theirs = co_await run_blocking([] { return current_thread_name(); });
        // The pool's name goes first, matching the order in which the caller unpacks the pair.
        co_return std::pair{theirs, mine};
    };
    auto [name, caller] = block_on(names());
    EXPECT_EQ(name.rfind("tavrin-blocking-", 0), 0u) << name;
    EXPECT_EQ(caller.rfind("tavrin-rt-", 0), 0u) << caller;

    // The exception is thrown on a pool thread and must be rethrown to whoever awaits the result.
    EXPECT_THROW(block_on(run_blocking([]() -> int { throw std::runtime_error("boom"); })), std::runtime_error);
    int side = 0;
    block_on(run_blocking([&] { side = 5; }));
    EXPECT_EQ(side, 5);
}

TEST(TaskHandle, AbortEndsASleepingTask) {
    std::atomic<bool> started{false};
    std::atomic<bool> woke{false};
    auto sleeper = [&]() -> Task<void> {
        started = true;
        co_await sleep_for(std::chrono::hours(1));
        woke = true;
    };
    auto handle = spawn_abortable(sleeper());
    // Aborting before the task has begun would test a different case, so the test waits for
    // started first.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    EXPECT_FALSE(handle.finished());
    handle.abort();
    handle.wait();
    EXPECT_TRUE(handle.finished());
    EXPECT_FALSE(woke);
    handle.abort();  // after the end: nothing happens
}

TEST(TaskHandle, AbortRaisesTheCancelFlagOfBlockingWork) {
    std::atomic<bool> started{false};
    std::atomic<bool> saw_flag{false};
    auto worker = [&]() -> Task<void> {
        // Shared ownership keeps the flag alive for both the task and the pool thread. The same
        // flag is passed as the last argument of run_blocking, which is how the abort reaches it.
        auto flag = std::make_shared<std::atomic<bool>>(false);
        auto op = run_blocking(
            [&, flag] {
                started = true;
                // A blocking function cannot be interrupted, so it must watch the flag itself. The
                // bound in eventually() stops it from occupying the pool thread forever if the
                // flag never rises.
                saw_flag = eventually([&] { return flag->load(); });
            },
            flag);
        co_await std::move(op);
    };
    auto handle = spawn_abortable(worker());
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    handle.abort();
    handle.wait();
    // Read straight after wait(), so the handle must not finish before the blocking function has
    // returned.
    EXPECT_TRUE(saw_flag);
}

TEST(TaskHandleDeathTest, ExceptionEscapingATaskIsFatal) {
    // This style runs the test again in a fresh process instead of only forking; a fork would not
    // carry over runtime threads that are already running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The task fails on another thread, so the statement sleeps to keep the child alive until
    // then. If nothing kills it, the statement returns and the test fails.
    EXPECT_DEATH(
        {
            spawn([]() -> Task<void> {
                throw std::runtime_error("task exploded");
                co_return;
            }());
            std::this_thread::sleep_for(std::chrono::seconds(30));
        },
        "task exploded");
}

}  // namespace
}  // namespace tavrin::async
