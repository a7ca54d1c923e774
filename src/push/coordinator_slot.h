// The managed slot of the push-channel client: empty until the first
// sign-in, emptied by logout.
#pragma once

#include <memory>

#include "push/client.h"
#include "lib/async/mutex.h"

namespace tavrin::push {

struct CoordinatorSlot {
    CoordinatorSlot() = default;
    CoordinatorSlot(const CoordinatorSlot&) = delete;
    CoordinatorSlot& operator=(const CoordinatorSlot&) = delete;
    // Goes with the application's states: a loop still running would outlive
    // the application it emits to, so it is ended first.
    ~CoordinatorSlot() {
        if (auto held = client.try_lock(); held && **held) (**held)->end_blocking();
    }

    async::AsyncLocked<std::shared_ptr<CoordinatorClient>> client;
};

}  // namespace tavrin::push
