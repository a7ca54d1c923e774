// The managed slot of the push-channel client: empty until the first
// sign-in, emptied by logout.
#pragma once

#include <atomic>
#include <memory>

#include "push/client.h"
#include "lib/async/mutex.h"

namespace tavrin::push {

class CoordinatorSlot {
public:
    CoordinatorSlot() = default;
    CoordinatorSlot(const CoordinatorSlot&) = delete;
    CoordinatorSlot& operator=(const CoordinatorSlot&) = delete;
    // Goes with the application's states: a loop still running would outlive
    // the application it emits to, so it is ended first.
    ~CoordinatorSlot() { end_blocking(); }

    // Ends the push loop of the client in the slot and waits for it. Waits
    // for the slot's lock, which no task keeps across I/O. Afterwards
    // `ended()` is true: whoever holds the lock next starts no client. Never
    // on a runtime thread.
    void end_blocking();

    // Read under the slot's lock.
    bool ended() const { return ended_.load(); }

    async::AsyncLocked<std::shared_ptr<CoordinatorClient>> client;

private:
    std::atomic<bool> ended_{false};
};

}  // namespace tavrin::push
