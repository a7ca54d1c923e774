// "coordinator:device_command": a command the platform sends to this device
// (diagnostics and the like), as the core reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lib/core/result.h"
#include "shell/json.h"

namespace tavrin::diag {

struct DeviceCommandPayload {
    std::string session_id;
    std::string command_id;
    std::string action;
    std::optional<std::uint32_t> display_id;
};

// Required texts "sessionId", "commandId", "action"; "displayId" a JSON
// integer in the unsigned 32-bit range, or absent or null.
Result<DeviceCommandPayload> read_device_command(const shell::json& payload);

}  // namespace tavrin::diag
