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

// Tasks only wait (their blocking calls go to the other pool, the frame
// pump has a thread of its own): a few workers serve them on any machine.
constexpr unsigned kWorkers = 4;
// Enough for every long transfer and keyring call that may be in flight at once.
constexpr std::size_t kMaxBlockingWorkers = 16;

std::thread start_thread(boost::asio::thread_pool& pool, std::string name) {
    return std::thread([&pool, name = std::move(name)] {
        set_thread_name(name);
        pool.attach();
    });
}

}  // namespace

Runtime::Runtime() {
    workers_.reserve(kWorkers);
    for (unsigned i = 0; i < kWorkers; ++i) workers_.push_back(start_thread(pool_, "tavrin-rt-" + std::to_string(i)));
}

void Runtime::blocking_work_given() {
    const std::size_t in_flight = blocking_in_flight_.fetch_add(1) + 1;
    std::lock_guard lock(blocking_mu_);
    if (in_flight <= blocking_workers_.size() || blocking_workers_.size() >= kMaxBlockingWorkers) return;
    blocking_workers_.push_back(
        start_thread(blocking_pool_, "tavrin-blocking-" + std::to_string(blocking_workers_.size())));
}

void Runtime::blocking_work_done() { blocking_in_flight_.fetch_sub(1); }

std::size_t Runtime::blocking_worker_count() {
    std::lock_guard lock(blocking_mu_);
    return blocking_workers_.size();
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
        if (e) panic("async task failed: " + describe_exception(e));
    });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
    co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace tavrin::async
