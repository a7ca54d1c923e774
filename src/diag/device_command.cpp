/*
 * Turns the JSON payload of a device command into a typed struct. Fields are read in a fixed order
 * and the first one that fails ends the read, so a caller gets a complete value or one error.
 */
#include "diag/device_command.h"

#include "lib/json/reader.h"

namespace tavrin::diag {

Result<DeviceCommandPayload> read_device_command(const shell::json& payload) {
    const nlohmann::json value = payload;  // the reader keeps a pointer: no temporary
    const json::ObjectReader r(value, "device command", json::Integers::Exact);
    auto session = r.string("sessionId");
    if (!session) return session.error();
    auto id = r.string("commandId");
    if (!id) return id.error();
    auto action = r.string("action");
    if (!action) return action.error();
    auto display = r.optional<std::uint32_t>("displayId");
    if (!display) return display.error();
    // `*display` is itself an optional, empty when the id was not given.
    return DeviceCommandPayload{std::move(*session), std::move(*id), std::move(*action), *display};
}

}  // namespace tavrin::diag
