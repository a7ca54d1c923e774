// Managed states that belong to the application core: the pending update
// and the display chosen for sharing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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

// Index of the display chosen in the tray or by the teacher; 0 = primary.
struct SelectedDisplay {
    std::atomic<std::uint32_t> index{0};
};

}  // namespace tavrin::app
