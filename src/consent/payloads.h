// The JSON the consent keeper reads (push events, the grant answer) and
// writes (its events and the pending request snapshot), member order fixed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "consent/consent_state.h"
#include "lib/core/result.h"
#include "shell/json.h"

namespace tavrin::consent {

inline constexpr std::uint32_t kDefaultTimeoutSec = 30;

// Payload of "coordinator:control_request"; other members are ignored.
struct ControlRequestEvent {
    std::string request_id;
    std::string controller_user_id;
    std::string controller_name;
    std::string session_id;
    std::uint32_t timeout_sec = kDefaultTimeoutSec;  // when absent
};
Result<ControlRequestEvent> parse_control_request(std::string_view payload);

// Payload of "coordinator:control_revoke"; other members are ignored.
struct ControlRevokeEvent {
    std::string reason;
    std::optional<std::string> request_id;
    std::optional<std::string> control_session_id;
};
// An unreadable payload counts as a revoke with the reason "unknown" and no ids.
ControlRevokeEvent read_control_revoke(std::string_view payload);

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
PendingControlRequest pending_from(const Requested& state, std::uint64_t timeout_sec);

// "consent:granted": {"controlSessionId","controllerName","sessionId"}
shell::json granted_payload(std::string_view control_session_id, std::string_view controller_name,
                            std::string_view session_id);
// "consent:denied": {"reason","requestId"} (sorted by name)
shell::json denied_payload(std::string_view reason, std::string_view request_id);
// "consent:revoked": {"reason"}
shell::json revoked_payload(std::string_view reason);

}  // namespace tavrin::consent
