#include "push/events.h"

namespace tavrin::push {

ControlRequestEvent control_request_event(const ControlRequest& msg) {
    return {msg.lesson_id, msg.controller_user_id, msg.controller_name, msg.request_id, msg.timeout_sec};
}

ControlRevokeEvent control_revoke_event(const ControlRevoke& msg) {
    return {msg.lesson_id, msg.reason, msg.request_id, msg.control_session_id};
}

DeviceCommandPayload device_command_payload(const DeviceCommand& msg) {
    return {msg.lesson_id, msg.command_id, msg.action, msg.display_id};
}

Status emit_control_request(shell::EventSink& events, ControlRequest msg) {
    events.emit(kControlRequestEvent, to_json(control_request_event(msg)));
    return {};
}

Status emit_control_revoke(shell::EventSink& events, ControlRevoke msg) {
    events.emit(kControlRevokeEvent, to_json(control_revoke_event(msg)));
    return {};
}

Status emit_device_command(shell::EventSink& events, DeviceCommand msg) {
    events.emit(kDeviceCommandEvent, to_json(device_command_payload(msg)));
    return {};
}

}  // namespace tavrin::push
