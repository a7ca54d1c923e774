// A periodic timer whose first tick is immediate. Ticks missed while the
// caller was busy are skipped: the next one falls on the next period boundary
// counted from the first tick, so no burst of catch-up ticks follows, nor a
// late tick at once.
#pragma once

#include <chrono>
#include <optional>

#include "lib/async/runtime.h"

namespace tavrin::async {

// When a tick asked for at `now` falls, when the previous one scheduled the
// boundary `due`: `due` while it is still ahead (or just now), else the first
// boundary at or after `now`.
constexpr std::chrono::steady_clock::time_point next_tick_at(std::chrono::steady_clock::time_point due,
                                                             std::chrono::steady_clock::duration period,
                                                             std::chrono::steady_clock::time_point now) {
    if (now <= due) return due;
    const auto missed = (now - due + period - std::chrono::steady_clock::duration(1)) / period;
    return due + missed * period;
}

class IntervalTimer {
public:
    using Clock = std::chrono::steady_clock;

    explicit IntervalTimer(Clock::duration period) : period_(period) {}

    Task<void> tick() {
        const auto now = Clock::now();
        // The caller's arrival decides which boundary is next; a wake-up that
        // comes late does not skip one.
        const auto at = due_ ? next_tick_at(*due_, period_, now) : now;
        if (at > now) co_await sleep_for(at - now);
        due_ = at + period_;
    }

private:
    Clock::duration period_;
    std::optional<Clock::time_point> due_;  // none before the first tick
};

}  // namespace tavrin::async
