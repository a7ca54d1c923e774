#include "push/coordinator_events.h"

#include "lib/json/reader.h"

namespace tavrin::push {

shell::json to_json(const DisconnectedPayload& payload) {
    return std::visit([](const auto& value) { return shell::json(value); }, payload);
}

shell::json to_json(const ControlRequestEvent& e) {
    return {{"sessionId", e.session_id},
            {"controllerUserId", e.controller_user_id},
            {"controllerName", e.controller_name},
            {"requestId", e.request_id},
            {"timeoutSec", e.timeout_sec}};
}

Result<ControlRequestEvent> read_control_request(const shell::json& payload) {
    const nlohmann::json value = payload;  // the reader keeps a pointer: no temporary
    const json::ObjectReader r(value, "ControlRequestEvent");
    ControlRequestEvent out;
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
    out.timeout_sec = timeout->value_or(kDefaultTimeoutSec);
    return out;
}

shell::json to_json(const ControlRevokeEvent& e) {
    shell::json out = {{"sessionId", e.session_id}, {"reason", e.reason}};
    if (e.request_id) out["requestId"] = *e.request_id;
    if (e.control_session_id) out["controlSessionId"] = *e.control_session_id;
    return out;
}

Result<ControlRevokeEvent> read_control_revoke(const shell::json& payload) {
    const nlohmann::json value = payload;
    const json::ObjectReader r(value, "ControlRevokeEvent");
    auto reason = r.string("reason");
    if (!reason) return reason.error();
    // Carried along only; what it holds decides nothing.
    auto session = r.optional<std::string>("sessionId");
    std::string session_id = session ? session->value_or("") : "";
    auto request_id = r.optional<std::string>("requestId");
    if (!request_id) return request_id.error();
    auto control_session_id = r.optional<std::string>("controlSessionId");
    if (!control_session_id) return control_session_id.error();
    return ControlRevokeEvent{std::move(session_id), std::move(*reason), std::move(*request_id),
                              std::move(*control_session_id)};
}

shell::json to_json(const DeviceCommandPayload& p) {
    shell::json out = {{"sessionId", p.session_id}, {"commandId", p.command_id}, {"action", p.action}};
    if (p.display_id) out["displayId"] = *p.display_id;
    return out;
}

Result<DeviceCommandPayload> read_device_command(const shell::json& payload) {
    const nlohmann::json value = payload;
    const json::ObjectReader r(value, "device command", json::Integers::Exact);
    auto session = r.string("sessionId");
    if (!session) return session.error();
    auto id = r.string("commandId");
    if (!id) return id.error();
    auto action = r.string("action");
    if (!action) return action.error();
    auto display = r.optional<std::uint32_t>("displayId");
    if (!display) return display.error();
    return DeviceCommandPayload{std::move(*session), std::move(*id), std::move(*action), *display};
}

}  // namespace tavrin::push
