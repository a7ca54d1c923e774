// A notifier that wakes every task waiting on it at the moment it is
// notified. Nothing is stored: a notification with no waiter is lost, and a
// task that starts waiting afterwards waits for the next one.
#pragma once

#include <chrono>
#include <list>
#include <memory>
#include <mutex>

#include "lib/async/runtime.h"

namespace tavrin::consent {

class CancelBroadcast {
public:
    // Any thread.
    void notify_all();

    // True when notified, false when `timeout` passed first.
    async::Task<bool> wait_for(std::chrono::steady_clock::duration timeout);

    // Tasks waiting now (for tests).
    std::size_t waiting() const;

private:
    struct Waiter;
    mutable std::mutex mutex_;
    std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace tavrin::consent
