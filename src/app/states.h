// The pending update, a managed state of the application core (the update
// policy fills in the record).
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "lib/async/mutex.h"

namespace tavrin::app {

// An update found by the last check; the update policy fills in the record.
struct UpdateRecord {
    std::string version;
};

struct PendingUpdate {
    async::AsyncLocked<std::optional<UpdateRecord>> update;
    std::atomic<bool> installing{false};
    std::atomic<bool> deferred{false};
};

}  // namespace tavrin::app
