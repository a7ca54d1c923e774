// A fair (first come, first served) mutex for tasks, with timed locking.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <boost/system/error_code.hpp>

#include "lib/async/runtime.h"

namespace tavrin::async {

class AsyncMutex {
public:
    // Holds the mutex until destroyed (or moved from).
    class Guard {
    public:
        Guard() = default;
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }

        bool owns() const { return owner_ != nullptr; }
        void release() {
            if (owner_) std::exchange(owner_, nullptr)->unlock();
        }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        AsyncMutex* owner_ = nullptr;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Waits in line. Throws operation_aborted when the task is aborted while waiting.
    Task<Guard> lock();

    std::optional<Guard> try_lock();

    // Waits in line for at most `timeout`; none when it ran out. A waiter that
    // gives up leaves the line; the others keep their places.
    Task<std::optional<Guard>> lock_for(std::chrono::steady_clock::duration timeout);

    // Number of tasks waiting in line (for diagnostics and tests).
    std::size_t waiting() const;

private:
    struct Waiter;

    // Completes with success once the mutex is handed over, timed_out when the
    // deadline passes first, operation_aborted when cancelled.
    Task<boost::system::error_code> wait_in_line(
        std::optional<std::chrono::steady_clock::duration> timeout);
    void unlock();
    void complete(std::shared_ptr<Waiter> waiter, boost::system::error_code ec);
    bool remove_waiter(const std::shared_ptr<Waiter>& waiter);

    mutable std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

// A value that tasks share behind an AsyncMutex.
template <class T>
class AsyncLocked {
public:
    class Access {
    public:
        T& operator*() { return *value_; }
        T* operator->() { return value_; }

    private:
        friend class AsyncLocked;
        Access(AsyncMutex::Guard guard, T* value) : guard_(std::move(guard)), value_(value) {}
        AsyncMutex::Guard guard_;
        T* value_;
    };

    AsyncLocked() = default;
    explicit AsyncLocked(T value) : value_(std::move(value)) {}

    Task<Access> lock() {
        auto guard = co_await mutex_.lock();
        co_return Access(std::move(guard), &value_);
    }

    std::optional<Access> try_lock() {
        auto guard = mutex_.try_lock();
        if (!guard) return std::nullopt;
        return Access(std::move(*guard), &value_);
    }

private:
    AsyncMutex mutex_;
    T value_{};
};

}  // namespace tavrin::async
