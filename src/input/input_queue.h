// An unbounded first-in, first-out queue between threads with separate ends:
// it closes for the receiver when every sender is gone, and a send fails once
// the receiver is gone.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tavrin::input {

template <class T>
class QueueReceiver;

namespace detail {
template <class T>
struct QueueState {
    std::mutex mu;
    std::condition_variable ready;
    std::deque<T> items;
    std::size_t senders = 0;
    bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class QueueSender {
public:
    QueueSender() = default;
    QueueSender(const QueueSender& other) : state_(other.state_) { attach(); }
    QueueSender(QueueSender&& other) noexcept : state_(std::move(other.state_)) {}
    QueueSender& operator=(QueueSender other) {
        std::swap(state_, other.state_);
        return *this;
    }
    ~QueueSender() { detach(); }

    // Never waits. The value back when the receiver is gone.
    std::optional<T> send(T value) {
        if (!state_) return std::optional<T>(std::move(value));
        {
            std::lock_guard lock(state_->mu);
            if (!state_->receiver_alive) return std::optional<T>(std::move(value));
            state_->items.push_back(std::move(value));
        }
        state_->ready.notify_one();
        return std::nullopt;
    }

private:
    template <class U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
    explicit QueueSender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) { attach(); }

    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mu);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        bool last;
        {
            std::lock_guard lock(state_->mu);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

    std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
class QueueReceiver {
public:
    QueueReceiver(QueueReceiver&&) noexcept = default;
    QueueReceiver& operator=(QueueReceiver&&) noexcept = default;
    ~QueueReceiver() {
        if (!state_) return;
        std::deque<T> dropped;  // destroyed outside the lock
        std::lock_guard lock(state_->mu);
        state_->receiver_alive = false;
        dropped.swap(state_->items);
    }

    // Waits without a limit; none once the queue is empty and every sender gone.
    std::optional<T> receive() {
        std::unique_lock lock(state_->mu);
        state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        if (state_->items.empty()) return std::nullopt;
        T value = std::move(state_->items.front());
        state_->items.pop_front();
        return value;
    }

private:
    template <class U>
    friend std::pair<QueueSender<U>, QueueReceiver<U>> make_queue();
    explicit QueueReceiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<QueueSender<T>, QueueReceiver<T>> make_queue() {
    auto state = std::make_shared<detail::QueueState<T>>();
    return {QueueSender<T>(state), QueueReceiver<T>(state)};
}

}  // namespace tavrin::input
