// Control-session ids the server revoked while this side did not know them
// yet (a grant call still under way). The grant looks its new session up here.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace tavrin::consent {

class IgnoredControlSessions {
public:
    static constexpr std::size_t kCapacity = 8;

    // Appends (even a repeat); a full queue first drops its oldest entry.
    void insert(std::string control_session_id);
    // Removes the oldest equal entry; false when there is none.
    bool take(const std::string& control_session_id);
    // Oldest first.
    std::vector<std::string> snapshot() const;

private:
    mutable std::mutex mutex_;
    std::deque<std::string> ids_;
};

}  // namespace tavrin::consent
