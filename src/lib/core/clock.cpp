/*
 * Converts wall-clock times to whole Unix milliseconds; times before 1970 are cut to 0, as the
 * unsigned result cannot hold negatives.
 */
#include "lib/core/clock.h"

namespace tavrin {

std::uint64_t unix_ms(std::chrono::system_clock::time_point time) {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    if (time.time_since_epoch().count() < 0) return 0;
    return static_cast<std::uint64_t>(since.count());
}

std::uint64_t now_ms() { return unix_ms(std::chrono::system_clock::now()); }

}  // namespace tavrin
