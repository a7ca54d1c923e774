/*
 * Keeps a short first-in, first-out list of ids under one mutex, where a successful take uses up
 * its entry.
 */
#include "consent/ignored_sessions.h"

#include <algorithm>

namespace tavrin::consent {

void IgnoredControlSessions::insert(std::string control_session_id) {
    std::lock_guard lock(mutex_);
    while (ids_.size() >= kCapacity) ids_.pop_front();
    // Room is made first, so the ninth id pushes out the first and the size stays within 8.
    ids_.push_back(std::move(control_session_id));
}

bool IgnoredControlSessions::take(const std::string& control_session_id) {
    std::lock_guard lock(mutex_);
    auto it = std::find(ids_.begin(), ids_.end(), control_session_id);
    if (it == ids_.end()) return false;
    // One entry goes per call: an id inserted twice can be taken twice.
    ids_.erase(it);
    return true;
}

std::vector<std::string> IgnoredControlSessions::snapshot() const {
    std::lock_guard lock(mutex_);
    return {ids_.begin(), ids_.end()};
}

}  // namespace tavrin::consent
