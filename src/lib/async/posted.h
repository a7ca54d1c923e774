// Work handed to a thread outside the runtime (the window toolkit's main
// thread) through that thread's own queue, awaited without blocking a worker.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "lib/async/runtime.h"

namespace tavrin::async {

// Queues a function on the other thread; the function runs there once.
using Poster = std::function<void(std::function<void()>)>;

namespace detail {

template <class Token>
auto async_run_posted(Poster post, std::function<void()> work, Token&& token) {
    return boost::asio::async_initiate<Token, void(std::exception_ptr)>(
        [](auto handler, Poster post, std::function<void()> work) {
            auto home = boost::asio::get_associated_executor(handler, Runtime::get().executor());
            // The queue may copy what it is given: the handler travels behind a pointer.
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            post([shared, work = std::move(work), home]() mutable {
                std::exception_ptr error;
                try {
                    work();
                } catch (...) {
                    error = std::current_exception();
                }
                work = nullptr;  // captured state ends on that thread
                boost::asio::post(home, [shared, error]() mutable { std::move(*shared)(error); });
            });
        },
        token, std::move(post), std::move(work));
}

}  // namespace detail

// Runs `work` through `post` and resumes the calling task on the runtime once
// it has run (rethrowing what it threw). When the queue drops the function
// without running it (its loop has ended), the task never resumes.
inline Task<void> run_posted(Poster post, std::function<void()> work) {
    auto op = detail::async_run_posted(std::move(post), std::move(work), boost::asio::use_awaitable);
    co_await std::move(op);
}

}  // namespace tavrin::async
