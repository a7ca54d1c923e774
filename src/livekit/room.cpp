/*
 * Names connection states and disconnect reasons, checks I420 pictures before they reach the SDK,
 * and makes the SDK-backed client.
 */
#include "livekit/room.h"

#include <array>
#include <limits>

#include "livekit/ffi_room.h"

namespace tavrin::livekit {

std::string_view to_string(ConnectionState state) {
    switch (state) {
        case ConnectionState::Connected: return "connected";
        case ConnectionState::Reconnecting: return "reconnecting";
        default: return "disconnected";
    }
}

std::string_view to_string(DisconnectReason reason) {
    // Indexed by the enum's value, so the order must match DisconnectReason: 5 gives
    // "room_deleted". Values past the end, and negative ones, which become huge as size_t, give
    // "unknown".
    static constexpr std::array<std::string_view, 17> names = {
        "unknown", "client_initiated", "duplicate_identity", "server_shutdown", "participant_removed",
        "room_deleted", "state_mismatch", "join_failure", "migration", "signal_close", "room_closed",
        "user_unavailable", "user_rejected", "sip_trunk_failure", "connection_timeout", "media_failure",
        "agent_error",
    };
    auto index = static_cast<std::size_t>(reason);
    return index < names.size() ? names[index] : names[0];
}

Status check_i420(const I420View& frame) {
    if (frame.width == 0 || frame.height == 0) return Error("I420 frame is empty");
    if (!frame.y || !frame.u || !frame.v) return Error("I420 frame lacks a plane");
    // Widened before adding 1, so the largest 32-bit width cannot wrap to 0. A width of 5 needs 3
    // chroma bytes per row.
    const std::uint64_t chroma_w = (std::uint64_t{frame.width} + 1) / 2;
    const std::uint64_t chroma_h = (std::uint64_t{frame.height} + 1) / 2;
    if (frame.stride_y < frame.width || frame.stride_u < chroma_w || frame.stride_v < chroma_w) {
        return Error("I420 stride shorter than a row");
    }
    // Plane sizes travel as 32-bit numbers.
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    // Multiplied in 64 bits: a stride of 65536 over 65536 rows is 4294967296, one more than the
    // limit, and is refused.
    if (std::uint64_t{frame.stride_y} * frame.height > limit || std::uint64_t{frame.stride_u} * chroma_h > limit ||
        std::uint64_t{frame.stride_v} * chroma_h > limit) {
        return Error("I420 frame too large");
    }
    return {};
}

// Does not touch the SDK yet; loading errors come from the client's methods.
Result<std::unique_ptr<RoomClient>> RoomClient::create() { return ffi::make_room_client(); }

}  // namespace tavrin::livekit
