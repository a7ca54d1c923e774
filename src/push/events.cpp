#include "push/events.h"

namespace tavrin::push {

shell::json control_request_event(const ControlRequest& msg) {
    shell::json out = shell::json::object();
    out["sessionId"] = msg.lesson_id;
    out["controllerUserId"] = msg.controller_user_id;
    out["controllerName"] = msg.controller_name;
    out["requestId"] = msg.request_id;
    out["timeoutSec"] = msg.timeout_sec;
    return out;
}

shell::json control_revoke_event(const ControlRevoke& msg) {
    shell::json out = shell::json::object();
    out["sessionId"] = msg.lesson_id;
    out["reason"] = msg.reason;
    if (msg.request_id) out["requestId"] = *msg.request_id;
    if (msg.control_session_id) out["controlSessionId"] = *msg.control_session_id;
    return out;
}

shell::json device_command_payload(const DeviceCommand& msg) {
    shell::json out = shell::json::object();
    out["sessionId"] = msg.lesson_id;
    out["commandId"] = msg.command_id;
    out["action"] = msg.action;
    if (msg.display_id) out["displayId"] = *msg.display_id;
    return out;
}

Status emit_control_request(shell::EventSink& events, ControlRequest msg) {
    events.emit("coordinator:control_request", control_request_event(msg));
    return {};
}

Status emit_control_revoke(shell::EventSink& events, ControlRevoke msg) {
    events.emit("coordinator:control_revoke", control_revoke_event(msg));
    return {};
}

Status emit_device_command(shell::EventSink& events, DeviceCommand msg) {
    events.emit("coordinator:device_command", device_command_payload(msg));
    return {};
}

}  // namespace tavrin::push
