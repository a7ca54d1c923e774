// The JSON the consent keeper reads (the push channel's control events, the
// grant answer) and the events it announces, with their payloads' writers
// (member order fixed) and the readers of those a listener reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "consent/consent_state.h"
#include "lib/core/result.h"
#include "push/coordinator_events.h"
#include "shell/json.h"

namespace tavrin::consent {

// Payload `PendingControlRequest`.
inline constexpr const char* kRequestEvent = "consent:request";
// Payload `granted_payload`.
inline constexpr const char* kGrantedEvent = "consent:granted";
// Payload `denied_payload`.
inline constexpr const char* kDeniedEvent = "consent:denied";
// Payload `revoked_payload`.
inline constexpr const char* kRevokedEvent = "consent:revoked";
// Payload true or false: the screen share started or ended.
inline constexpr const char* kScreenSharingEvent = "screen:sharing";

// What the push channel hands on.
using push::ControlRequestEvent;
using push::ControlRevokeEvent;
// An unreadable revoke counts as one with the reason "unknown" and no ids.
ControlRevokeEvent read_control_revoke(const shell::json& payload);

// The body of a successful grant call.
struct GrantResponse {
    std::string control_session_id;
    std::string started_at;  // empty when absent
};
Result<GrantResponse> parse_grant_response(std::string_view body);

// The snapshot of a pending request, for "consent:request" and "get_pending_consent".
struct PendingControlRequest {
    std::string request_id;
    std::string controller_user_id;
    std::string controller_name;
    std::string session_id;
    std::uint64_t timeout_sec = 0;

    bool operator==(const PendingControlRequest&) const = default;
};
// {"requestId","controllerUserId","controllerName","sessionId","timeoutSec"}
shell::json to_json(const PendingControlRequest& pending);
// The teacher's name of a "consent:request": none unless it is an object
// with a non-empty text "controllerName".
std::optional<std::string> read_requesting_controller(const shell::json& payload);
PendingControlRequest pending_from(const Requested& state, std::uint64_t timeout_sec);

// "consent:granted": {"controlSessionId","controllerName","sessionId"}
shell::json granted_payload(std::string_view control_session_id, std::string_view controller_name,
                            std::string_view session_id);
// "consent:denied": {"reason","requestId"} (sorted by name)
shell::json denied_payload(std::string_view reason, std::string_view request_id);
// "consent:revoked": {"reason"}
shell::json revoked_payload(std::string_view reason);

shell::json screen_sharing_payload(bool sharing);
// Only the JSON value true counts as sharing.
bool read_screen_sharing(const shell::json& payload);

}  // namespace tavrin::consent
