/*
 * Converts between JSON text and the plain structs of the consent keeper. Incoming text is parsed
 * strictly and then read member by member; the request and grant parsers stop at the first error
 * and return it, while the revoke reader turns any failure into one fixed value. The outgoing side
 * builds objects one member at a time.
 */
#include "consent/payloads.h"

#include "lib/json/reader.h"
#include "lib/json/strict.h"

namespace tavrin::consent {

Result<ControlRequestEvent> parse_control_request(std::string_view payload) {
    auto doc = json::parse_strict(payload);
    if (!doc) return doc.error();
    json::ObjectReader r(*doc, "ControlRequestEvent");
    ControlRequestEvent out;
    // Pairs each required member with the field it fills. The order decides which error is
    // reported: if controllerName and sessionId are both unreadable, the caller sees the one for
    // controllerName.
    for (auto [name, field] : {std::pair{"requestId", &out.request_id},
                               std::pair{"controllerUserId", &out.controller_user_id},
                               std::pair{"controllerName", &out.controller_name},
                               std::pair{"sessionId", &out.session_id}}) {
        auto v = r.string(name);
        if (!v) return v.error();
        *field = std::move(*v);
    }
    auto timeout = r.optional<std::uint32_t>("timeoutSec");
    if (!timeout) return timeout.error();
    // Two layers: the result tells whether the member could be read, the optional inside whether
    // it was there. An absent timeout becomes 30, but an explicit 0 stays 0.
    out.timeout_sec = timeout->value_or(kDefaultTimeoutSec);
    return out;
}

ControlRevokeEvent read_control_revoke(std::string_view payload) {
    // With no ids and this reason, decide_server_revoke chooses EndControl in every state, so a
    // garbled revoke ends control instead of being lost.
    const ControlRevokeEvent unknown{"unknown", std::nullopt, std::nullopt};
    auto doc = json::parse_strict(payload);
    if (!doc) return unknown;
    json::ObjectReader r(*doc, "ControlRevokeEvent");
    auto reason = r.string("reason");
    auto request_id = r.optional<std::string>("requestId");
    auto control_session_id = r.optional<std::string>("controlSessionId");
    // All or nothing: a readable reason is discarded too when one of the ids is malformed, so a
    // half-read revoke is never matched against the state.
    if (!reason || !request_id || !control_session_id) return unknown;
    return {std::move(*reason), std::move(*request_id), std::move(*control_session_id)};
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

}  // namespace tavrin::consent
