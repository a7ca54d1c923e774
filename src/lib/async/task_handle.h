// Tasks that can be aborted from outside: each runs on its own strand (or
// another serial executor) with a cancellation signal bound to it.
#pragma once

#include <memory>

#include "lib/async/runtime.h"

namespace tavrin::async {

namespace detail {
struct TaskState;
}

class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

    // Requests cancellation: the task's current wait (sleep, lock, channel,
    // blocking call with a cancel flag) ends with operation_aborted. No-op when
    // the task has finished or the handle is empty.
    void abort() const;

    bool finished() const;

    // Blocks the calling thread until the task has ended. Never call it from a
    // runtime thread.
    void wait() const;

    bool empty() const { return !state_; }

private:
    std::shared_ptr<detail::TaskState> state_;
};

// Like spawn(), but abortable. An abort ends the task quietly; any other
// exception escaping it is fatal.
TaskHandle spawn_abortable(Task<void> task);
// The same on an executor that runs one thing at a time (a strand, a single
// thread); a handle may outlive it.
TaskHandle spawn_abortable_serial(Task<void> task, boost::asio::any_io_executor serial);

}  // namespace tavrin::async
