// The push messages that the rest of the application handles, handed on as
// application events with payloads of a fixed member order.
#pragma once

#include "push/frames.h"
#include "lib/core/result.h"
#include "shell/event_sink.h"

namespace tavrin::push {

// Payload objects; the message's "lessonId" travels as "sessionId", absent
// optional members are left out.
shell::json control_request_event(const ControlRequest& msg);
shell::json control_revoke_event(const ControlRevoke& msg);
shell::json device_command_payload(const DeviceCommand& msg);

// Emit to every window and listener. The shell's emit cannot fail, so these
// always succeed; the Status keeps the callers' error path in place.
Status emit_control_request(shell::EventSink& events, ControlRequest msg);
Status emit_control_revoke(shell::EventSink& events, ControlRevoke msg);
Status emit_device_command(shell::EventSink& events, DeviceCommand msg);

}  // namespace tavrin::push
