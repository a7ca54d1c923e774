// A periodic timer whose first tick is immediate. Ticks missed while the
// caller was busy are skipped: the next one falls on the next period boundary
// counted from the start, so no burst of catch-up ticks follows.
#pragma once

#include <chrono>

#include "lib/async/runtime.h"

namespace tavrin::async {

class IntervalTimer {
public:
    using Clock = std::chrono::steady_clock;

    explicit IntervalTimer(Clock::duration period) : period_(period), next_(Clock::now()) {}

    Task<void> tick() {
        const auto now = Clock::now();
        if (next_ > now) co_await sleep_for(next_ - now);
        next_ += period_;
        const auto after = Clock::now();
        if (next_ <= after) next_ += period_ * ((after - next_) / period_ + 1);
    }

private:
    Clock::duration period_;
    Clock::time_point next_;
};

}  // namespace tavrin::async
