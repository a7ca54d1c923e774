// The three tasks that keep the controller informed while the screen is
// shared: the status pulse, the pointer mirror and the clipboard mirror.
#pragma once

#include <memory>

#include "room/room_internal.h"

namespace tavrin::room {

// Each runs until aborted.
async::Task<void> control_status_pulse_task(std::shared_ptr<RoomInternals> manager);
async::Task<void> cursor_mirror_task(std::shared_ptr<RoomInternals> manager);
async::Task<void> clipboard_mirror_task(std::shared_ptr<RoomInternals> manager);

}  // namespace tavrin::room
