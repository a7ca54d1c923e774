/*
 * Decides with atomics alone whether a line may go out. last_ms_ is the time of the last one
 * passed; 0 means none yet, hence the + 1 in allow().
 */
#include "lib/log/throttle.h"

#include "lib/core/uptime.h"

namespace tavrin::log {

std::optional<std::uint64_t> LogThrottle::allow() { return allow_at(uptime_ms() + 1); }

std::optional<std::uint64_t> LogThrottle::allow_at(std::uint64_t now) {
    std::uint64_t last = last_ms_.load();
    if (last != 0) {
        // A time before the last one counts as no time passed.
        const std::uint64_t since = now > last ? now - last : 0;
        if (since < interval_ms_) {
            suppressed_.fetch_add(1);
            return std::nullopt;
        }
    }
    // Of several threads arriving together one wins and logs; the losers are counted as held back.
    if (!last_ms_.compare_exchange_strong(last, now)) {
        suppressed_.fetch_add(1);
        return std::nullopt;
    }
    return suppressed_.exchange(0);
}

}  // namespace tavrin::log
