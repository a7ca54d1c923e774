/*
 * Runs queued function objects and timed sleeps on one thread. Executors push work into a
 * mutex-guarded queue; run takes one item at a time, then completes the sleeps that are due.
 * sleep_for parks the task's handler in a map ordered by deadline, where fire_due_sleeps or
 * abort_sleep takes it out and completes it. That map needs no lock, because other threads leave
 * it alone until the destructor has stopped and joined this one.
 */
#include "lib/async/dedicated_thread.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "lib/log/panic.h"

namespace tavrin::async {
namespace {

// Completes a sleep through its handler's own executor, with the slot let go.
template <class Handler>
class HandlerWake final : public DedicatedThread::Wake {
public:
    explicit HandlerWake(Handler handler) : handler_(std::move(handler)) {}

    void complete(bool aborted) override {
        boost::asio::get_associated_cancellation_slot(handler_).clear();
        const boost::system::error_code ec = aborted ? boost::asio::error::operation_aborted
                                                     : boost::system::error_code{};
        // Read before the lambda takes handler_, since a moved-from handler may no longer hold its
        // executor.
        auto executor = boost::asio::get_associated_executor(handler_);
        boost::asio::dispatch(executor, [handler = std::move(handler_), ec]() mutable { std::move(handler)(ec); });
    }

private:
    Handler handler_;
};

template <class Token>
auto async_sleep_until(DedicatedThread& thread, DedicatedThread::Clock::time_point deadline, Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [&thread, deadline](auto handler) {
            auto slot = boost::asio::get_associated_cancellation_slot(handler);
            using H = decltype(handler);
            // The handler moves away here, so its slot had to be read first; the abort below needs
            // the key this returns.
            const auto key = thread.add_sleep(deadline, std::make_unique<HandlerWake<H>>(std::move(handler)));
            // The abort arrives on the task's strand, which runs on this thread.
            if (slot.is_connected()) {
                slot.assign([&thread, key](boost::asio::cancellation_type) { thread.abort_sleep(key); });
            }
        },
        token);
}

}  // namespace

void DedicatedThread::Queue::push(std::unique_ptr<Work> item) {
    {
        std::lock_guard lock(mu);
        if (stop) return;  // dropped below, outside the lock
        work.push_back(std::move(item));
    }
    cv.notify_one();
}

DedicatedThread::DedicatedThread(std::string name)
    : thread_([this, name = std::move(name)] {
          set_thread_name(name);
          run();
      }) {
    // The thread reads the id only in work given after this point.
    std::lock_guard lock(queue_->mu);
    queue_->thread_id = thread_.get_id();
}

DedicatedThread::~DedicatedThread() {
    {
        std::lock_guard lock(queue_->mu);
        queue_->stop = true;
    }
    queue_->cv.notify_all();
    thread_.join();
    // Suspended tasks end here, as with a destroyed io_context; work their
    // frames give on the way is dropped at once.
    sleeps_.clear();
    std::deque<std::unique_ptr<Work>> left;
    {
        std::lock_guard lock(queue_->mu);
        // Swapped out so the items are destroyed without the lock: their destructors may call
        // push, which takes the same mutex.
        left.swap(queue_->work);
    }
    left.clear();
    shutdown();
    destroy();
}

TaskHandle DedicatedThread::spawn(Task<void> task) { return spawn_abortable_serial(std::move(task), get_executor()); }

Task<void> DedicatedThread::sleep_for(Clock::duration duration) {
    boost::system::error_code ec;
    co_await async_sleep_until(*this, Clock::now() + duration,
                               boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    if (ec) throw boost::system::system_error(ec);
}

DedicatedThread::SleepKey DedicatedThread::add_sleep(Clock::time_point deadline, std::unique_ptr<Wake> wake) {
    // The counter keeps equal deadlines apart and in order of arrival: the first two sleeps, both
    // until t, get (t, 0) and (t, 1).
    const SleepKey key{deadline, next_sleep_++};
    sleeps_.emplace(key, std::move(wake));
    return key;
}

void DedicatedThread::abort_sleep(SleepKey key) {
    auto it = sleeps_.find(key);
    // A sleep that has already completed is no longer in the map, so it cannot complete twice.
    if (it == sleeps_.end()) return;
    std::unique_ptr<Wake> wake = std::move(it->second);
    sleeps_.erase(it);
    wake->complete(true);
}

void DedicatedThread::fire_due_sleeps() {
    // Read once: a new sleep with a later deadline waits for the next round, after queued work has
    // had a turn.
    const auto now = Clock::now();
    while (!sleeps_.empty() && sleeps_.begin()->first.first <= now) {
        std::unique_ptr<Wake> wake = std::move(sleeps_.begin()->second);
        // Erased before completing, because the resumed task may add a sleep and change the map.
        sleeps_.erase(sleeps_.begin());
        wake->complete(false);
    }
}

void DedicatedThread::run() {
    Queue& q = *queue_;
    for (;;) {
        std::unique_ptr<Work> work;
        {
            std::unique_lock lock(q.mu);
            const auto ready = [&] { return q.stop || !q.work.empty(); };
            if (sleeps_.empty()) {
                q.cv.wait(lock, ready);
            } else {
                q.cv.wait_until(lock, sleeps_.begin()->first.first, ready);
            }
            if (q.stop) return;
            if (!q.work.empty()) {
                work = std::move(q.work.front());
                q.work.pop_front();
            }
        }
        // Null when the wait ended at a deadline. The lock is released by now, so the work can
        // push more.
        if (work) work->run();
        // Checked after each item, so a long queue does not hold sleeps back: one falling due
        // during the first of three items completes before the second.
        fire_due_sleeps();
    }
}

}  // namespace tavrin::async
