// The push messages that the rest of the application handles, handed on as
// application events (coordinator_events.h) with payloads of a fixed member
// order.
#pragma once

#include "lib/core/result.h"
#include "push/coordinator_events.h"
#include "push/frames.h"
#include "shell/event_sink.h"

namespace tavrin::push {

// Payloads of the messages; the message's "lessonId" travels as "sessionId".
ControlRequestEvent control_request_event(const ControlRequest& msg);
ControlRevokeEvent control_revoke_event(const ControlRevoke& msg);
DeviceCommandPayload device_command_payload(const DeviceCommand& msg);

// Emit to every window and listener. The shell's emit cannot fail, so these
// always succeed; the Status keeps the callers' error path in place.
Status emit_control_request(shell::EventSink& events, ControlRequest msg);
Status emit_control_revoke(shell::EventSink& events, ControlRevoke msg);
Status emit_device_command(shell::EventSink& events, DeviceCommand msg);

}  // namespace tavrin::push
