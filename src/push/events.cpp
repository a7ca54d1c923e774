/*
 * Builds the JSON payloads for three decoded push messages and emits each under its own event
 * name. Every emit function calls the payload builder that matches its message, so the shape of an
 * event is set in one place.
 */
#include "push/events.h"

namespace tavrin::push {

shell::json control_request_event(const ControlRequest& msg) {
    return {{"sessionId", msg.lesson_id},
            {"controllerUserId", msg.controller_user_id},
            {"controllerName", msg.controller_name},
            {"requestId", msg.request_id},
            {"timeoutSec", msg.timeout_sec}};
}

// Absent optional members are left out.
shell::json control_revoke_event(const ControlRevoke& msg) {
    shell::json out = {{"sessionId", msg.lesson_id}, {"reason", msg.reason}};
    // Presence is tested, not content: an id that arrived as an empty string still gives the
    // member.
    if (msg.request_id) out["requestId"] = *msg.request_id;
    if (msg.control_session_id) out["controlSessionId"] = *msg.control_session_id;
    return out;
}

shell::json device_command_payload(const DeviceCommand& msg) {
    shell::json out = {{"sessionId", msg.lesson_id}, {"commandId", msg.command_id}, {"action", msg.action}};
    // Display 0 counts as present and is sent as 0.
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
