// The lesson session cache kept by the push-channel client and the
// operations the push channel and the snapshot poll share.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "lessons/join_request.h"
#include "lessons/record.h"
#include "lib/core/result.h"
#include "shell/event_sink.h"

namespace tavrin::lessons {

// Payload {"sessionId": id}.
inline constexpr const char* kSessionEndedEvent = "coordinator:session_ended";
shell::json session_ended_payload(const std::string& id);
// The lesson id of a readable payload: an object with the text "sessionId"
// (any text); other members ignored.
std::optional<std::string> read_session_ended(const shell::json& payload);

// Lesson id text -> record; keys compared as exact text.
using SessionMap = std::map<std::string, ActiveDesktopSessionDto>;

// The caller holds the cache's lock. Returns the replaced / removed record.
std::optional<ActiveDesktopSessionDto> session_cache_insert(SessionMap& map, const std::string& id,
                                                            ActiveDesktopSessionDto record);
std::optional<ActiveDesktopSessionDto> session_cache_remove(SessionMap& map, const std::string& id);

// "coordinator:session_ended" with {"sessionId": id} to everyone.
Status emit_session_ended(shell::EventSink& events, const std::string& id);
// "desktop:join_session_requested" with the record's JSON, no join policy.
Status emit_join_requested(shell::EventSink& events, const ActiveDesktopSessionDto& record);

}  // namespace tavrin::lessons
