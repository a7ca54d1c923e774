// Room for one answer from another thread: the asker waits a bounded time,
// the answerer never waits, and an answer nobody waits for any more is dropped.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrin::input {

namespace detail {
template <class T>
struct ReplyState {
    std::mutex mu;
    std::condition_variable done;
    std::optional<T> answer;
    bool closed = false;  // answered, or the answering end dropped
};
}  // namespace detail

template <class T>
class ReplySender {
public:
    explicit ReplySender(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}
    ReplySender(ReplySender&&) noexcept = default;
    ReplySender& operator=(ReplySender&&) noexcept = default;
    ~ReplySender() { close(std::nullopt); }

    void send(T answer) { close(std::move(answer)); }

private:
    void close(std::optional<T> answer) {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mu);
            if (answer) state_->answer = std::move(answer);
            state_->closed = true;
        }
        state_->done.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
class ReplyReceiver {
public:
    explicit ReplyReceiver(std::shared_ptr<detail::ReplyState<T>> state) : state_(std::move(state)) {}

    // The answer; none when none came within `limit` or the sender was dropped.
    std::optional<T> wait_for(std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mu);
        state_->done.wait_for(lock, limit, [&] { return state_->closed; });
        return std::move(state_->answer);
    }

private:
    std::shared_ptr<detail::ReplyState<T>> state_;
};

template <class T>
std::pair<ReplySender<T>, ReplyReceiver<T>> make_reply_slot() {
    auto state = std::make_shared<detail::ReplyState<T>>();
    return {ReplySender<T>(state), ReplyReceiver<T>(state)};
}

}  // namespace tavrin::input
