// The lesson session cache kept by the push-channel client: the record, its
// JSON form and the operations the push channel and the snapshot share.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "lib/core/result.h"
#include "shell/app.h"

namespace tavrin::lessons {

struct ActiveDesktopSessionDto {
    std::string sessionId;
    std::string lessonName;
    std::string roomName;
    std::string livekitUrl;
    std::string livekitToken;  // media-room secret: never logged
    std::int64_t livekitExp = 0;
    std::string participantIdentity;

    friend bool operator==(const ActiveDesktopSessionDto&, const ActiveDesktopSessionDto&) = default;
};

// Lesson id text -> record; keys compared as exact text.
using SessionMap = std::map<std::string, ActiveDesktopSessionDto>;

// The caller holds the cache's lock. Returns the replaced / removed record.
std::optional<ActiveDesktopSessionDto> session_cache_insert(SessionMap& map, const std::string& id,
                                                            ActiveDesktopSessionDto record);
std::optional<ActiveDesktopSessionDto> session_cache_remove(SessionMap& map, const std::string& id);

// The record as an ordered JSON object (the seven members in record order).
shell::json session_json(const ActiveDesktopSessionDto& record);
// Appends the compact JSON text of the record.
Status write_session_json(const ActiveDesktopSessionDto& record, std::string& out);

// "coordinator:session_ended" with {"sessionId": id} to everyone.
Status emit_session_ended(shell::App& app, const std::string& id);
// "desktop:join_session_requested" with the record's JSON, no join policy.
Status emit_join_requested(shell::App& app, const ActiveDesktopSessionDto& record);

}  // namespace tavrin::lessons
