#include "lessons/cache.h"

#include <utility>

#include "lib/json/reader.h"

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

shell::json session_ended_payload(const std::string& id) {
    shell::json payload = shell::json::object();
    payload["sessionId"] = id;
    return payload;
}

std::optional<std::string> read_session_ended(const shell::json& payload) {
    const nlohmann::json value = payload;  // the reader keeps a pointer: no temporary
    auto id = json::ObjectReader(value, "session end").string("sessionId");
    if (!id) return std::nullopt;
    return std::move(*id);
}

Status emit_session_ended(shell::EventSink& events, const std::string& id) {
    events.emit(kSessionEndedEvent, session_ended_payload(id));
    return {};
}

Status emit_join_requested(shell::EventSink& events, const ActiveDesktopSessionDto& record) {
    events.emit(kJoinSessionRequestedEvent, session_json(record));
    return {};
}

}  // namespace tavrin::lessons
