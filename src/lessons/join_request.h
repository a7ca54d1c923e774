// "desktop:join_session_requested": the payload that asks the room to join a
// lesson, as the join reads it.
#pragma once

#include <string>

#include "lib/core/result.h"
#include "shell/json.h"

namespace tavrin::lessons {

// Payload: the lesson session record (session_json), with "joinPolicy"
// "if_free" when the join must not replace another lesson's room.
inline constexpr const char* kJoinSessionRequestedEvent = "desktop:join_session_requested";

struct JoinRequest {
    std::string session_id;
    std::string url;
    std::string token;  // a secret: never logged
    bool if_free = false;
};

// Required texts "sessionId", "livekitUrl", "livekitToken"; "joinPolicy" is
// a text or null, and only exactly "if_free" sets the flag.
Result<JoinRequest> read_join_request(const shell::json& payload);

}  // namespace tavrin::lessons
