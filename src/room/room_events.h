// The task that serves one room connection: it routes the connection's
// events to the manager (the check after a reconnect, the end of the
// connection) and the controller's messages to its intake.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "livekit/room.h"
#include "room/room_internal.h"

namespace tavrin::room {

// Runs until the room's event stream ends or after its disconnected event.
async::Task<void> room_event_loop(std::shared_ptr<RoomInternals> manager, std::string session_id,
                                  std::shared_ptr<livekit::Room> room, std::uint64_t generation);

}  // namespace tavrin::room
