/*
 * Checks a mutex whose waiters are suspended tasks, not blocked threads. Most tests take the lock
 * on the test thread with try_lock(), line tasks up behind it while watching waiting(), then
 * release it and look at who got through. Waiters are served in arrival order, and one that times
 * out or is aborted leaves the line without upsetting the rest.
 */
#include "lib/async/mutex.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "lib/async/block_on.h"
#include "lib/async/task_handle.h"
#include "wait.h"

namespace tavrin::async {
namespace {

using namespace std::chrono_literals;

// Records the order in which tasks got the mutex.
struct Order {
    // An ordinary mutex for the log alone, since tasks add to it on worker threads while the test
    // polls get().
    std::mutex m;
    std::vector<int> seen;
    void add(int i) {
        std::lock_guard lock(m);
        seen.push_back(i);
    }
    std::vector<int> get() {
        std::lock_guard lock(m);
        return seen;
    }
};

// Takes references, so the mutex and the order must outlive the task. The guard lives until the
// coroutine ends, so the id is recorded under the lock and the next waiter follows after that.
Task<void> take_and_record(AsyncMutex& mutex, Order& order, int id) {
    auto guard = co_await mutex.lock();
    order.add(id);
}

TEST(AsyncMutex, WaitersAreServedInArrivalOrder) {
    AsyncMutex mutex;
    Order order;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    constexpr int kWaiters = 100;
    for (int i = 0; i < kWaiters; ++i) {
        spawn(take_and_record(mutex, order, i));
        // Each task must be in line before the next is spawned; otherwise the workers could queue
        // them in another order and the expected sequence would mean nothing.
        ASSERT_TRUE(eventually([&] { return mutex.waiting() == static_cast<std::size_t>(i + 1); }));
    }
    held->release();
    ASSERT_TRUE(eventually([&] { return order.get().size() == kWaiters; }));
    std::vector<int> expected(kWaiters);
    for (int i = 0; i < kWaiters; ++i) expected[i] = i;
    EXPECT_EQ(order.get(), expected);
    EXPECT_TRUE(mutex.try_lock());
}

TEST(AsyncMutex, TryLockFailsWhileHeldAndGuardsRelease) {
    AsyncMutex mutex;
    {
        auto first = mutex.try_lock();
        ASSERT_TRUE(first);
        EXPECT_FALSE(mutex.try_lock());
        // Ownership moves with the guard. The emptied one must not release the mutex, so
        // try_lock() still fails until moved goes out of scope.
        AsyncMutex::Guard moved = std::move(*first);
        EXPECT_FALSE(first->owns());
        EXPECT_FALSE(mutex.try_lock());
    }
    auto again = mutex.try_lock();
    EXPECT_TRUE(again);
}

TEST(AsyncMutex, TimedOutWaiterLeavesLineWithoutDisturbingOthers) {
    AsyncMutex mutex;
    Order order;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);

    spawn(take_and_record(mutex, order, 1));
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
    std::atomic<int> timed_out{0};
    // Coroutine lambdas keep their captures in the closure: it must outlive the task.
    auto impatient = [&]() -> Task<void> {
        auto guard = co_await mutex.lock_for(50ms);
        // Zero is kept for "not finished", 1 for a timeout and 2 for a lock obtained against
        // expectation.
        timed_out = guard ? 2 : 1;
    };
    spawn(impatient());
    // The 50 ms may run out before a poll sees two waiters, so a finished timeout counts as well.
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 2 || timed_out != 0; }));
    spawn(take_and_record(mutex, order, 3));

    ASSERT_TRUE(eventually([&] { return timed_out != 0; }));
    EXPECT_EQ(timed_out, 1);
    // Tasks 1 and 3 are still in line; only the one that timed out, which stood between them, has
    // gone.
    EXPECT_EQ(mutex.waiting(), 2u);

    held->release();
    ASSERT_TRUE(eventually([&] { return order.get().size() == 2; }));
    EXPECT_EQ(order.get(), (std::vector<int>{1, 3}));
}

TEST(AsyncMutex, LockForSucceedsWhenReleasedInTime) {
    AsyncMutex mutex;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    std::atomic<bool> got{false};
    auto patient = [&]() -> Task<void> {
        // The hour cannot run out here, so success must come from the release.
        auto guard = co_await mutex.lock_for(std::chrono::hours(1));
        got = guard.has_value() && guard->owns();
    };
    spawn(patient());
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
    held->release();
    ASSERT_TRUE(eventually([&] { return got.load(); }));
    // Polled because got is set while the task still holds its guard, which is released a moment
    // later.
    EXPECT_TRUE(eventually([&] { return mutex.try_lock().has_value(); }));
}

TEST(AsyncMutex, AbortedWaiterLeavesLine) {
    AsyncMutex mutex;
    Order order;
    auto held = mutex.try_lock();
    ASSERT_TRUE(held);
    auto aborted = spawn_abortable(take_and_record(mutex, order, 1));
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 1; }));
    spawn(take_and_record(mutex, order, 2));
    ASSERT_TRUE(eventually([&] { return mutex.waiting() == 2; }));

    aborted.abort();
    // The abort may take effect on another thread, so the count is read only after the task has
    // ended.
    aborted.wait();
    EXPECT_EQ(mutex.waiting(), 1u);
    // Task 2 now stands first and gets the lock; an entry of 1 would show that the aborted task
    // still ran.
    held->release();
    ASSERT_TRUE(eventually([&] { return order.get().size() == 1; }));
    EXPECT_EQ(order.get(), (std::vector<int>{2}));
}

TEST(AsyncLocked, SerialisesReadModifyWrite) {
    AsyncLocked<int> counter(0);
    constexpr int kTasks = 200;
    std::atomic<int> done{0};
    // Reads, sleeps and writes back under one guard. Without the lock, two tasks could both read 5
    // and both write 6, and the total would fall short of 200.
    auto increment = [&]() -> Task<void> {
        auto value = co_await counter.lock();
        int before = *value;
        co_await sleep_for(std::chrono::microseconds(10));  // invite interleaving
        *value = before + 1;
        ++done;
    };
    for (int i = 0; i < kTasks; ++i) spawn(increment());
    ASSERT_TRUE(eventually([&] { return done == kTasks; }));
    auto access = counter.try_lock();
    ASSERT_TRUE(access);
    // The first star opens the optional, the second reaches the guarded value.
    EXPECT_EQ(**access, kTasks);
}

}  // namespace
}  // namespace tavrin::async
