// A limit on repeated warnings: one line per interval per call site, with
// the number held back reported by the next line.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

namespace tavrin::log {

// One per log call site (a function-local static or a member of the object
// that logs): lets one line through per interval and counts the ones held
// back, which the next line reports in its field "pominiete".
class LogThrottle {
public:
    static constexpr std::uint64_t kDefaultIntervalMs = 10000;

    constexpr explicit LogThrottle(std::uint64_t interval_ms = kDefaultIntervalMs) : interval_ms_(interval_ms) {}

    // The number of lines held back since the last one when the caller may
    // log now; none when it may not.
    std::optional<std::uint64_t> allow();
    // The same at a given time, in the form uptime_ms() + 1.
    std::optional<std::uint64_t> allow_at(std::uint64_t now);

private:
    std::atomic<std::uint64_t> last_ms_{0};
    std::atomic<std::uint64_t> suppressed_{0};
    const std::uint64_t interval_ms_;
};

}  // namespace tavrin::log
