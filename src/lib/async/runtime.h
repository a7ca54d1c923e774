// The process-wide async runtime: a pool of worker threads for coroutines,
// a second pool for blocking work, and the helpers tasks use every day.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrin::async {

template <class T>
using Task = boost::asio::awaitable<T>;

class Runtime {
public:
    // Created on first use and never destroyed: background work ends with the process.
    static Runtime& get();

    boost::asio::any_io_executor executor();
    boost::asio::any_io_executor blocking_executor();

    std::size_t worker_count() const { return workers_.size(); }

    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

private:
    Runtime();

    boost::asio::thread_pool pool_{0};
    boost::asio::thread_pool blocking_pool_{0};
    std::vector<std::thread> workers_;
    std::vector<std::thread> blocking_workers_;
};

// Runs a task detached on the runtime. An exception escaping it is fatal.
void spawn(Task<void> task);

// Suspends the calling task; throws operation_aborted when the task is aborted.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);

// Set when the awaiting task is cancelled, so blocking work can stop early.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

namespace detail {

template <class R>
using Outcome = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;

// The work travels behind a shared pointer: coroutine frames and asio's
// initiation then only ever copy a pointer.
template <class F, class Token>
auto async_run_blocking(std::shared_ptr<F> work, CancelFlag cancel, Token&& token) {
    using R = std::invoke_result_t<F&>;
    using Sig = void(std::exception_ptr, Outcome<R>);
    return boost::asio::async_initiate<Token, Sig>(
        [](auto handler, std::shared_ptr<F> work, CancelFlag flag) {
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            if (flag && slot.is_connected()) {
                slot.assign([flag](boost::asio::cancellation_type) { flag->store(true); });
            }
            auto home = boost::asio::get_associated_executor(handler, Runtime::get().executor());
            boost::asio::post(
                Runtime::get().blocking_executor(),
                [handler = std::move(handler), work = std::move(work), home]() mutable {
                    std::exception_ptr error;
                    Outcome<R> out{};
                    try {
                        if constexpr (std::is_void_v<R>) {
                            (*work)();
                            out = true;
                        } else {
                            out.emplace((*work)());
                        }
                    } catch (...) {
                        error = std::current_exception();
                    }
                    work.reset();  // captured state ends on this thread, before the caller resumes
                    boost::asio::post(home, [handler = std::move(handler), error,
                                             out = std::move(out)]() mutable {
                        boost::asio::get_associated_cancellation_slot(handler).clear();
                        std::move(handler)(error, std::move(out));
                    });
                });
        },
        token, std::move(work), std::move(cancel));
}

template <class F>
auto run_blocking_shared(std::shared_ptr<F> work, CancelFlag cancel) -> Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    // GCC 12 destroys non-trivial call arguments twice when a co_await
    // expression throws (task aborted): build the operation first.
    auto op = async_run_blocking(std::move(work), std::move(cancel), boost::asio::use_awaitable);
    auto out = co_await std::move(op);
    if constexpr (std::is_void_v<R>) {
        (void)out;
        co_return;
    } else {
        co_return std::move(*out);
    }
}

}  // namespace detail

// Runs `f` on the blocking pool and resumes the calling task with its result
// (or its exception). When `cancel` is given it is raised if the awaiting task
// is cancelled; `f` decides how soon to notice.
// With GCC 12, build the task first when `f` captures non-trivial values and
// the caller may be aborted: `auto op = run_blocking(...); co_await std::move(op);`
template <class F>
auto run_blocking(F f, CancelFlag cancel = nullptr) -> Task<std::invoke_result_t<F&>> {
    return detail::run_blocking_shared(std::make_shared<F>(std::move(f)), std::move(cancel));
}

}  // namespace tavrin::async
