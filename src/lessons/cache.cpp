#include "lessons/cache.h"

#include "lib/json/writer.h"

namespace tavrin::lessons {

std::optional<ActiveDesktopSessionDto> session_cache_insert(SessionMap& map, const std::string& id,
                                                            ActiveDesktopSessionDto record) {
    auto [it, inserted] = map.try_emplace(id, record);
    if (inserted) return std::nullopt;
    return std::exchange(it->second, std::move(record));
}

std::optional<ActiveDesktopSessionDto> session_cache_remove(SessionMap& map, const std::string& id) {
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    auto out = std::move(it->second);
    map.erase(it);
    return out;
}

shell::json session_json(const ActiveDesktopSessionDto& r) {
    shell::json out = shell::json::object();
    out["sessionId"] = r.sessionId;
    out["lessonName"] = r.lessonName;
    out["roomName"] = r.roomName;
    out["livekitUrl"] = r.livekitUrl;
    out["livekitToken"] = r.livekitToken;
    out["livekitExp"] = r.livekitExp;
    out["participantIdentity"] = r.participantIdentity;
    return out;
}

Status write_session_json(const ActiveDesktopSessionDto& record, std::string& out) {
    out += json::write_ordered(session_json(record));
    return {};
}

Status emit_session_ended(shell::App& app, const std::string& id) {
    shell::json payload = shell::json::object();
    payload["sessionId"] = id;
    app.emit("coordinator:session_ended", payload);
    return {};
}

Status emit_join_requested(shell::App& app, const ActiveDesktopSessionDto& record) {
    app.emit("desktop:join_session_requested", session_json(record));
    return {};
}

}  // namespace tavrin::lessons
