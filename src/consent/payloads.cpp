#include "consent/payloads.h"

#include "lib/json/reader.h"
#include "lib/json/strict.h"

namespace tavrin::consent {

ControlRevokeEvent read_control_revoke(const shell::json& payload) {
    auto revoke = push::read_control_revoke(payload);
    if (!revoke) return {"", "unknown", std::nullopt, std::nullopt};
    return std::move(*revoke);
}

Result<GrantResponse> parse_grant_response(std::string_view body) {
    auto doc = json::parse_strict(body);
    if (!doc) return doc.error();
    json::ObjectReader r(*doc, "GrantResponse");
    auto id = r.string("controlSessionId");
    if (!id) return id.error();
    auto started = r.optional<std::string>("startedAt");
    if (!started) return started.error();
    return GrantResponse{std::move(*id), started->value_or("")};
}

shell::json to_json(const PendingControlRequest& p) {
    shell::json out = shell::json::object();
    out["requestId"] = p.request_id;
    out["controllerUserId"] = p.controller_user_id;
    out["controllerName"] = p.controller_name;
    out["sessionId"] = p.session_id;
    out["timeoutSec"] = p.timeout_sec;
    return out;
}

std::optional<std::string> read_requesting_controller(const shell::json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto name = payload.find("controllerName");
    if (name == payload.end() || !name->is_string() || name->get<std::string>().empty()) return std::nullopt;
    return name->get<std::string>();
}

// The seconds come from the caller because Requested stores a deadline, not a duration.
PendingControlRequest pending_from(const Requested& s, std::uint64_t timeout_sec) {
    return {s.request_id, s.controller_user_id, s.controller_name, s.session_id, timeout_sec};
}

// Active does not keep the controller's name, so on_grant passes it from its own copy of the
// Granting state.
shell::json granted_payload(std::string_view control_session_id, std::string_view controller_name,
                            std::string_view session_id) {
    shell::json out = shell::json::object();
    out["controlSessionId"] = control_session_id;
    out["controllerName"] = controller_name;
    out["sessionId"] = session_id;
    return out;
}

shell::json denied_payload(std::string_view reason, std::string_view request_id) {
    shell::json out = shell::json::object();
    out["reason"] = reason;
    out["requestId"] = request_id;
    return out;
}

shell::json revoked_payload(std::string_view reason) {
    shell::json out = shell::json::object();
    out["reason"] = reason;
    return out;
}

shell::json screen_sharing_payload(bool sharing) { return shell::json(sharing); }

bool read_screen_sharing(const shell::json& payload) { return payload.is_boolean() && payload.get<bool>(); }

}  // namespace tavrin::consent
