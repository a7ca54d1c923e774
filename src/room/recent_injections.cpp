/*
 * Keeps the latest injected positions in a small ring and tests whether a pointer position is near
 * one of them in both time and distance.
 */
#include "room/recent_injections.h"

#include <algorithm>

namespace tavrin::room {

void RecentInjections::record(std::int32_t x, std::int32_t y, std::uint64_t at) {
    slots_[next_] = Slot{true, x, y, at};
    next_ = (next_ + 1) % slots_.size();
}

bool RecentInjections::is_echo(std::int64_t x, std::int64_t y, std::uint64_t now, double radius) const {
    for (const Slot& slot : slots_) {
        if (!slot.filled) continue;
        // The times are unsigned, so subtracting a later entry would wrap to a huge age; it counts
        // as age 0 instead.
        const std::uint64_t age = now > slot.at ? now - slot.at : 0;
        if (age > kEchoWindowMs) continue;
        const double dx = static_cast<double>(x - slot.x);
        const double dy = static_cast<double>(y - slot.y);
        if (dx * dx + dy * dy <= radius * radius) return true;
    }
    return false;
}

// A 1920x1080 display gives 38.4 pixels; a 300 pixel one would give 6 and is raised to 8.
double echo_radius(std::uint32_t width, std::uint32_t height) {
    return std::max(0.02 * static_cast<double>(std::max(width, height)), 8.0);
}

}  // namespace tavrin::room
