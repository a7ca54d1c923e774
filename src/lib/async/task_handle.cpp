/*
 * Runs a coroutine on a serial executor and lets other threads abort it, poll it or block until it
 * ends. The coroutine's completion handler and the handles share one TaskState, so dropping every
 * handle neither stops the task nor frees the state under it. Aborts are posted to the task's own
 * executor, while the done flag crosses threads under the mutex.
 */
#include "lib/async/task_handle.h"

#include <condition_variable>
#include <mutex>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>

#include "lib/async/describe.h"
#include "lib/log/panic.h"

namespace tavrin::async {
namespace detail {

struct TaskState {
    explicit TaskState(boost::asio::any_io_executor s) : serial(std::move(s)) {}

    boost::asio::any_io_executor serial;  // runs one thing at a time
    boost::asio::cancellation_signal signal;  // touched only through `serial`
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
};

}  // namespace detail

TaskHandle spawn_abortable(Task<void> task) {
    return spawn_abortable_serial(std::move(task), boost::asio::make_strand(Runtime::get().executor()));
}

TaskHandle spawn_abortable_serial(Task<void> task, boost::asio::any_io_executor serial) {
    auto state = std::make_shared<detail::TaskState>(std::move(serial));
    boost::asio::co_spawn(
        state->serial, std::move(task),
        boost::asio::bind_cancellation_slot(
            state->signal.slot(), [state](std::exception_ptr e) {
                if (e && !is_abort(e)) panic("async task failed: " + describe_exception(e));
                std::lock_guard lock(state->mutex);
                state->done = true;
                state->done_cv.notify_all();
            }));
    return TaskHandle(std::move(state));
}

void TaskHandle::abort() const {
    if (!state_) return;
    // Posted, not emitted here: a cancellation signal is not thread-safe, and the task may be
    // running on another thread.
    boost::asio::post(state_->serial, [state = state_] {
        {
            // The task may have ended while this was queued. The lock is dropped before emit, so
            // nothing it triggers runs with the mutex held.
            std::lock_guard lock(state->mutex);
            if (state->done) return;
        }
        state->signal.emit(boost::asio::cancellation_type::all);
    });
}

bool TaskHandle::finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->done;
}

void TaskHandle::wait() const {
    if (!state_) return;
    std::unique_lock lock(state_->mutex);
    state_->done_cv.wait(lock, [&] { return state_->done; });
}

}  // namespace tavrin::async
