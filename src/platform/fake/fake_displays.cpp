/*
 * Answers monitor queries from values the test stored, copied out under one lock. Names come from
 * the monitor list, modes from a map of their own, so a mode can be set for a device that is not
 * listed.
 */
#include "platform/fake/fake_displays.h"

namespace tavrin::platform::fake {

void FakeDisplays::set_monitors(Result<std::vector<MonitorRecord>> monitors) {
    std::lock_guard lock(mu_);
    monitors_ = std::move(monitors);
}

void FakeDisplays::set_primary(Result<MonitorHandle> primary) {
    std::lock_guard lock(mu_);
    primary_ = std::move(primary);
}

void FakeDisplays::set_mode(const std::string& device, ModeSize mode) {
    std::lock_guard lock(mu_);
    modes_[device] = mode;
}

Result<std::vector<MonitorRecord>> FakeDisplays::monitors() {
    std::lock_guard lock(mu_);
    return monitors_;
}

Result<MonitorHandle> FakeDisplays::primary_monitor() {
    std::lock_guard lock(mu_);
    return primary_;
}

std::optional<std::string> FakeDisplays::friendly_name(const MonitorHandle& monitor) {
    std::lock_guard lock(mu_);
    // A failed enumeration has no list to search, so no name is known.
    if (!monitors_) return std::nullopt;
    for (const auto& m : monitors_.value()) {
        if (m.handle == monitor) return m.friendly_name;
    }
    return std::nullopt;
}

ModeSize FakeDisplays::current_mode(const MonitorHandle& monitor) {
    std::lock_guard lock(mu_);
    auto it = modes_.find(monitor.device);
    // A device without a set mode reports both sides as absent.
    return it == modes_.end() ? ModeSize{} : it->second;
}

}  // namespace tavrin::platform::fake
