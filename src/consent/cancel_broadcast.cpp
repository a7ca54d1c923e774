#include "consent/cancel_broadcast.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tavrin::consent {
namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

// One slot per waiting task; a thread-safe channel, so notify_all may come
// from any thread while the task waits on its own.
struct CancelBroadcast::Waiter {
    explicit Waiter(asio::any_io_executor ex) : wake(ex, 1) {}
    asio::experimental::concurrent_channel<void(boost::system::error_code)> wake;
};

void CancelBroadcast::notify_all() {
    std::list<std::shared_ptr<Waiter>> woken;
    {
        std::lock_guard lock(mutex_);
        woken.swap(waiters_);
    }
    for (auto& w : woken) (void)w->wake.try_send(boost::system::error_code{});
}

std::size_t CancelBroadcast::waiting() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

async::Task<bool> CancelBroadcast::wait_for(std::chrono::steady_clock::duration timeout) {
    auto ex = co_await asio::this_coro::executor;
    auto waiter = std::make_shared<Waiter>(ex);
    {
        std::lock_guard lock(mutex_);
        waiters_.push_back(waiter);
    }
    asio::steady_timer timer(ex, timeout);
    constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
    auto outcome = co_await (waiter->wake.async_receive(kTuple) || timer.async_wait(kTuple));
    const bool notified = outcome.index() == 0;
    if (!notified) {
        // Still listed unless a notification took the list meanwhile.
        std::lock_guard lock(mutex_);
        waiters_.remove(waiter);
    }
    co_return notified;
}

}  // namespace tavrin::consent
