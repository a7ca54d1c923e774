// The room client over the SDK's C ABI.
#pragma once

#include <memory>

#include "livekit/room.h"

namespace tavrin::livekit::ffi {

std::unique_ptr<RoomClient> make_room_client();

}  // namespace tavrin::livekit::ffi
