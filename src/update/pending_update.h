// What the update policy keeps between a check and an install: a managed
// state of the application.
#pragma once

#include <atomic>
#include <optional>

#include "lib/async/mutex.h"
#include "update/found_update.h"

namespace tavrin::update {

struct PendingUpdate {
    // The update found by the last check that found one; taken out while an
    // install attempt runs and put back when it fails.
    async::AsyncLocked<std::optional<FoundUpdate>> update;
    // Set by the install attempt that got past the teacher test; the only
    // exclusion between attempts.
    std::atomic<bool> installing{false};
    // An automatic check was skipped because a teacher was connected.
    std::atomic<bool> deferred{false};
};

}  // namespace tavrin::update
