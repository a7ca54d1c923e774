// The SDK's request to publish a local track, with every option set.
#pragma once

#include <cstdint>

#include "livekit/ffi_client.h"
#include "livekit/room.h"

namespace tavrin::livekit::ffi {

pb::FfiRequest publish_track_request(std::uint64_t local_participant, std::uint64_t track, std::uint64_t async_id,
                                     const TrackPublishOptions& options);

}  // namespace tavrin::livekit::ffi
