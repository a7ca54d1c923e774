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
    explicit TaskState(boost::asio::strand<boost::asio::any_io_executor> s) : strand(std::move(s)) {}

    boost::asio::strand<boost::asio::any_io_executor> strand;
    boost::asio::cancellation_signal signal;  // touched only on the strand
    std::mutex mutex;
    std::condition_variable done_cv;
    bool done = false;
};

}  // namespace detail

TaskHandle spawn_abortable(Task<void> task) {
    auto state = std::make_shared<detail::TaskState>(
        boost::asio::make_strand(Runtime::get().executor()));
    boost::asio::co_spawn(
        state->strand, std::move(task),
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
    boost::asio::post(state_->strand, [state = state_] {
        {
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
