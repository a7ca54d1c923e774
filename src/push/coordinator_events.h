// The events the push channel announces to the pages and the core's
// listeners: their names, and the payloads of those a listener reads, each
// with its writer and its reader. A library of its own, so the consent
// keeper and the diagnostics read these payloads without the push client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "lib/core/result.h"
#include "shell/json.h"

namespace tavrin::push {

// Payload null, after each successful connect.
inline constexpr const char* kConnectedEvent = "coordinator:connected";
// Payload `DisconnectedPayload`.
inline constexpr const char* kDisconnectedEvent = "coordinator:disconnected";
// Payload: the lesson session record (lessons::session_json).
inline constexpr const char* kSessionActiveEvent = "coordinator:session_active";
inline constexpr const char* kControlRequestEvent = "coordinator:control_request";
inline constexpr const char* kControlRevokeEvent = "coordinator:control_revoke";
inline constexpr const char* kDeviceCommandEvent = "coordinator:device_command";

// An established connection ends with its close code (a number); a failed
// attempt with the error's own text.
using DisconnectedPayload = std::variant<std::uint16_t, std::string>;
shell::json to_json(const DisconnectedPayload& payload);

inline constexpr std::uint32_t kDefaultTimeoutSec = 30;

struct ControlRequestEvent {
    std::string session_id;
    std::string controller_user_id;
    std::string controller_name;
    std::string request_id;
    std::uint32_t timeout_sec = kDefaultTimeoutSec;  // when absent
};
// {"sessionId","controllerUserId","controllerName","requestId","timeoutSec"}
shell::json to_json(const ControlRequestEvent& event);
// The four texts required, "timeoutSec" optional; other members ignored.
Result<ControlRequestEvent> read_control_request(const shell::json& payload);

struct ControlRevokeEvent {
    std::string session_id;
    std::string reason;
    std::optional<std::string> request_id;
    std::optional<std::string> control_session_id;
};
// {"sessionId","reason"[,"requestId"][,"controlSessionId"]}: absent ids left out.
shell::json to_json(const ControlRevokeEvent& event);
// "reason" required, the ids optional; "sessionId" reads as empty when absent
// or not a text; other members ignored.
Result<ControlRevokeEvent> read_control_revoke(const shell::json& payload);

struct DeviceCommandPayload {
    std::string session_id;
    std::string command_id;
    std::string action;
    std::optional<std::uint32_t> display_id;
};
// {"sessionId","commandId","action"[,"displayId"]}
shell::json to_json(const DeviceCommandPayload& payload);
// Required texts "sessionId", "commandId", "action"; "displayId" a JSON
// integer in the unsigned 32-bit range, or absent or null.
Result<DeviceCommandPayload> read_device_command(const shell::json& payload);

}  // namespace tavrin::push
