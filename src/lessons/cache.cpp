/*
 * Inserts, replaces and removes records in a lesson map the caller has locked, and emits the
 * events that tell of a lesson's end or ask to join one.
 */
#include "lessons/cache.h"

#include <utility>

namespace tavrin::lessons {

std::optional<ActiveDesktopSessionDto> session_cache_insert(SessionMap& map, const std::string& id,
                                                            ActiveDesktopSessionDto record) {
    // Passing record as an lvalue copies it, so it is still whole for the exchange below when the
    // id already exists.
    auto [it, inserted] = map.try_emplace(id, record);
    if (inserted) return std::nullopt;
    return std::exchange(it->second, std::move(record));
}

std::optional<ActiveDesktopSessionDto> session_cache_remove(SessionMap& map, const std::string& id) {
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    // Moved out first, because erase destroys the stored record.
    auto out = std::move(it->second);
    map.erase(it);
    return out;
}

Status emit_session_ended(shell::EventSink& events, const std::string& id) {
    shell::json payload = shell::json::object();
    payload["sessionId"] = id;
    events.emit("coordinator:session_ended", payload);
    return {};
}

Status emit_join_requested(shell::EventSink& events, const ActiveDesktopSessionDto& record) {
    events.emit("desktop:join_session_requested", session_json(record));
    return {};
}

}  // namespace tavrin::lessons
