/*
 * Decides whether a push message is new: admit runs the event-id check, then the version check,
 * against memory kept in the object. An event id stays remembered even if the version check then
 * refuses the message.
 */
#include "push/dedup.h"

#include <algorithm>

namespace tavrin::push {

bool FrameDedup::admit_event(const std::string& channel, const std::string& type, const std::string& event_id) {
    auto key = std::make_tuple(channel, type, event_id);
    if (std::find(window_.begin(), window_.end(), key) != window_.end()) return false;
    if (window_.size() >= kWindow) window_.pop_front();
    window_.push_back(std::move(key));
    return true;
}

bool FrameDedup::admit_version(const std::string& channel, const std::string& aggregate_id, std::int64_t version) {
    auto [it, inserted] = versions_.try_emplace({channel, aggregate_id}, version);
    if (inserted) return true;
    // Equal versions pass: with 5 stored, 4 is refused, while 5 and 6 are accepted.
    if (it->second > version) return false;
    it->second = version;
    return true;
}

bool FrameDedup::admit(const Message& m) {
    if (m.event_id && !admit_event(m.channel, m.type, *m.event_id)) return false;
    if (m.aggregate_id && m.aggregate_version && !admit_version(m.channel, *m.aggregate_id, *m.aggregate_version))
        return false;
    return true;
}

}  // namespace tavrin::push
