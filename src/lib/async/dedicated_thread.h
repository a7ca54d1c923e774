// A thread of its own for one steadily paced task (the frame pump): the task
// runs there as usual, but its sleeps are the thread's own timed wait. A tick
// then costs one wake-up of one thread, where a runtime timer wakes the
// reactor thread and then a worker to run the task.
//
// Everything else the task awaits (locks, channels, blocking work) completes
// through the task's executor as anywhere else, so it resumes on this thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include "lib/async/runtime.h"
#include "lib/async/task_handle.h"

namespace tavrin::async {

class DedicatedThread : public boost::asio::execution_context {
public:
    using Clock = std::chrono::steady_clock;

    // Work handed to the thread: asio's function objects are move-only.
    class Work {
    public:
        virtual ~Work() = default;
        virtual void run() = 0;
    };

    // The queue, shared with every executor: work given after the thread
    // ended is dropped, so a task handle may outlive the thread.
    struct Queue {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::unique_ptr<Work>> work;
        bool stop = false;
        std::thread::id thread_id;  // set before the thread runs anything

        void push(std::unique_ptr<Work> item);
        bool on_thread() const noexcept { return std::this_thread::get_id() == thread_id; }
    };

    // As an io_context's: work given on the thread runs at once (dispatch),
    // unless "never blocking" is required (post).
    class executor_type {
    public:
        executor_type(DedicatedThread& thread, std::shared_ptr<Queue> queue, bool inline_on_thread = true) noexcept
            : thread_(&thread), queue_(std::move(queue)), inline_(inline_on_thread) {}

        DedicatedThread& query(boost::asio::execution::context_t) const noexcept { return *thread_; }
        boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
            return inline_ ? boost::asio::execution::blocking_t(boost::asio::execution::blocking.possibly)
                           : boost::asio::execution::blocking_t(boost::asio::execution::blocking.never);
        }
        executor_type require(boost::asio::execution::blocking_t::never_t) const noexcept {
            return executor_type(*thread_, queue_, false);
        }
        executor_type require(boost::asio::execution::blocking_t::possibly_t) const noexcept {
            return executor_type(*thread_, queue_, true);
        }

        template <class F>
        void execute(F f) const {
            if (inline_ && queue_->on_thread()) {
                f();
                return;
            }
            struct Holder final : Work {
                explicit Holder(F fn) : fn(std::move(fn)) {}
                void run() override { fn(); }
                F fn;
            };
            queue_->push(std::make_unique<Holder>(std::move(f)));
        }

        friend bool operator==(const executor_type& a, const executor_type& b) noexcept {
            return a.queue_ == b.queue_ && a.inline_ == b.inline_;
        }
        friend bool operator!=(const executor_type& a, const executor_type& b) noexcept { return !(a == b); }

    private:
        DedicatedThread* thread_;
        std::shared_ptr<Queue> queue_;
        bool inline_;
    };

    explicit DedicatedThread(std::string name);
    // Stops the thread; work and sleeps still pending are dropped with it.
    ~DedicatedThread();

    DedicatedThread(const DedicatedThread&) = delete;
    DedicatedThread& operator=(const DedicatedThread&) = delete;

    executor_type get_executor() noexcept { return executor_type(*this, queue_); }

    // Runs `task` on this thread, abortable like spawn_abortable's tasks.
    TaskHandle spawn(Task<void> task);

    // Suspends the calling task, which runs on this thread, for `duration`;
    // throws operation_aborted when the task is aborted.
    Task<void> sleep_for(Clock::duration duration);

    // A sleep's completion, called with whether it was aborted.
    class Wake {
    public:
        virtual ~Wake() = default;
        virtual void complete(bool aborted) = 0;
    };
    using SleepKey = std::pair<Clock::time_point, std::uint64_t>;

    // Used by sleep_for on this thread.
    SleepKey add_sleep(Clock::time_point deadline, std::unique_ptr<Wake> wake);
    void abort_sleep(SleepKey key);

private:
    void run();
    void fire_due_sleeps();

    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
    // Touched only on the thread.
    std::map<SleepKey, std::unique_ptr<Wake>> sleeps_;
    std::uint64_t next_sleep_ = 0;
    std::thread thread_;
};

}  // namespace tavrin::async
