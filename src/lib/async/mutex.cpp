#include "lib/async/mutex.h"

#include <algorithm>
#include <functional>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/system_error.hpp>

namespace tavrin::async {

namespace asio = boost::asio;
using boost::system::error_code;

struct AsyncMutex::Waiter {
    // Resumes the waiting task on its own executor; set once, called once.
    std::function<void(error_code)> finish;
    std::optional<asio::steady_timer> deadline;  // lock_for only
};

void AsyncMutex::complete(std::shared_ptr<Waiter> waiter, error_code ec) {
    // Called with mutex_ held; the waiter has already left the line. The
    // handler runs on its own executor, which is also where cancellation is
    // emitted, so clearing the slot there cannot race with it.
    if (waiter->deadline) waiter->deadline->cancel();
    auto finish = std::move(waiter->finish);
    finish(ec);
}

namespace {

// Wraps a completion handler so it can sit in a copyable std::function.
template <class Handler>
std::function<void(error_code)> make_finish(Handler handler) {
    auto home = asio::get_associated_executor(handler, Runtime::get().executor());
    auto shared = std::make_shared<Handler>(std::move(handler));
    return [shared, home](error_code ec) {
        asio::post(home, [shared, ec] {
            asio::get_associated_cancellation_slot(*shared).clear();
            std::move(*shared)(ec);
        });
    };
}

}  // namespace

bool AsyncMutex::remove_waiter(const std::shared_ptr<Waiter>& waiter) {
    auto it = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (it == waiters_.end()) return false;
    waiters_.erase(it);
    return true;
}

Task<error_code> AsyncMutex::wait_in_line(std::optional<std::chrono::steady_clock::duration> timeout) {
    error_code ec;
    auto token = asio::redirect_error(asio::use_awaitable, ec);
    co_await asio::async_initiate<decltype(token), void(error_code)>(
        [this, timeout](auto handler) {
            auto waiter = std::make_shared<Waiter>();
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto home = asio::get_associated_executor(handler, Runtime::get().executor());
            std::lock_guard lock(mutex_);
            if (!locked_) {
                // The line may be non-empty only while the mutex is held.
                locked_ = true;
                waiter->finish = make_finish(std::move(handler));
                complete(waiter, {});
                return;
            }
            if (slot.is_connected()) {
                slot.assign([this, weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
                    auto w = weak.lock();
                    if (!w) return;
                    std::lock_guard lock(mutex_);
                    if (remove_waiter(w)) complete(w, asio::error::operation_aborted);
                });
            }
            waiter->finish = make_finish(std::move(handler));
            if (timeout) {
                waiter->deadline.emplace(home, *timeout);
                waiter->deadline->async_wait(
                    [this, weak = std::weak_ptr<Waiter>(waiter)](error_code wait_ec) {
                        if (wait_ec) return;  // cancelled: the waiter got the mutex
                        auto w = weak.lock();
                        if (!w) return;
                        std::lock_guard lock(mutex_);
                        if (remove_waiter(w)) complete(w, asio::error::timed_out);
                    });
            }
            waiters_.push_back(std::move(waiter));
        },
        token);
    co_return ec;
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
    error_code ec = co_await wait_in_line(std::nullopt);
    if (ec) throw boost::system::system_error(ec);
    co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
    std::lock_guard lock(mutex_);
    if (locked_) return std::nullopt;
    locked_ = true;
    return Guard(this);
}

Task<std::optional<AsyncMutex::Guard>> AsyncMutex::lock_for(std::chrono::steady_clock::duration timeout) {
    error_code ec = co_await wait_in_line(timeout);
    if (ec == asio::error::timed_out) co_return std::nullopt;
    if (ec) throw boost::system::system_error(ec);
    co_return Guard(this);
}

void AsyncMutex::unlock() {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
        locked_ = false;
        return;
    }
    // Hand the mutex straight to the first in line: it stays locked.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    complete(std::move(next), {});
}

std::size_t AsyncMutex::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

}  // namespace tavrin::async
