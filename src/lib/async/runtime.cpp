/*
 * Sets up the two thread pools behind the runtime and starts detached tasks and timed sleeps on
 * them. Both pools are created without threads of their own; start_threads makes named ones and
 * attaches them. The first call to get starts everything, and later calls share that instance.
 */
#include "lib/async/runtime.h"

#include <algorithm>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "lib/async/describe.h"
#include "lib/log/panic.h"

namespace tavrin::async {
namespace {

constexpr unsigned kMinWorkers = 4;
// A fixed limit: with sixteen blocking calls running, the next one waits in the pool's queue.
constexpr unsigned kBlockingWorkers = 16;

std::vector<std::thread> start_threads(boost::asio::thread_pool& pool, unsigned count,
                                       const std::string& prefix) {
    std::vector<std::thread> threads;
    threads.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        threads.emplace_back([&pool, name = prefix + std::to_string(i)] {
            set_thread_name(name);
            // Lends this thread to the pool and does not return while the pool is running.
            pool.attach();
        });
    }
    return threads;
}

}  // namespace

Runtime::Runtime() {
    // hardware_concurrency may return 0 when the count is unknown: 0 or 2 gives 4 workers, 12
    // gives 12.
    unsigned cores = std::max(std::thread::hardware_concurrency(), kMinWorkers);
    workers_ = start_threads(pool_, cores, "tavrin-rt-");
    blocking_workers_ = start_threads(blocking_pool_, kBlockingWorkers, "tavrin-blocking-");
}

Runtime& Runtime::get() {
    // Deliberately leaked: joining the pools at exit would wait for requests in flight.
    static Runtime* const instance = std::unique_ptr<Runtime>(new Runtime()).release();
    return *instance;
}

boost::asio::any_io_executor Runtime::executor() { return pool_.get_executor(); }

boost::asio::any_io_executor Runtime::blocking_executor() { return blocking_pool_.get_executor(); }

void spawn(Task<void> task) {
    boost::asio::co_spawn(Runtime::get().executor(), std::move(task), [](std::exception_ptr e) {
        // `e` is null after a normal end. An abort that escapes the task counts as a failure too.
        if (e) panic("async task failed: " + describe_exception(e));
    });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    // The timer uses the task's own executor, so the wait completes there.
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace tavrin::async
