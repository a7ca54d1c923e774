// The task that serves one room connection: connection changes, the check
// after a reconnect, the end of the connection and the controller's messages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "livekit/room.h"
#include "room/room_manager.h"

namespace tavrin::room {

// Runs until the room's event stream ends or after its disconnected event.
async::Task<void> room_event_loop(std::shared_ptr<RoomManager> manager, std::string session_id,
                                  std::shared_ptr<livekit::Room> room, std::uint64_t generation);

}  // namespace tavrin::room
