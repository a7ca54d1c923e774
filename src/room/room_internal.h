// What the room's own tasks (a connection's event loop and the three mirrors)
// reach in the manager beyond its public operations. Only src/room's files
// include this header; the rest of the program sees RoomManager alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "capture/display.h"
#include "lib/async/mutex.h"
#include "lib/async/runtime.h"
#include "lib/core/result.h"
#include "lib/log/throttle.h"
#include "livekit/room.h"
#include "room/recent_injections.h"

namespace tavrin::room {

struct RoomDeps;
struct RoomTimings;
class ControllerIntake;

// The lines of a connection's event loop, also those written by the work it
// starts (the intake, the reconnect check).
inline constexpr std::string_view kEventsTarget = "tavrin_desktop_lib::room::events";

// The joined room, held under the manager's room lock until this is let go;
// `room` is empty when no room is joined.
struct HeldRoom {
    async::AsyncMutex::Guard guard;
    std::shared_ptr<livekit::Room> room;
};

class RoomInternals {
public:
    virtual ~RoomInternals() = default;

    // --- a connection's event loop
    // Counts the connections made; a connection's number is its generation.
    virtual std::uint64_t generation() const = 0;
    // The check after connection `generation` came back: the screen is
    // published again when its publication did not survive.
    virtual async::Task<void> check_after_reconnect(std::uint64_t generation) = 0;
    // Connection `generation` ended: everything it held is let go, unless a
    // newer connection was made meanwhile.
    virtual async::Task<void> end_connection(std::uint64_t generation) = 0;
    virtual ControllerIntake& intake() = 0;

    // --- the mirrors
    virtual const RoomDeps& deps() const = 0;
    virtual const RoomTimings& timings() const = 0;
    virtual async::Task<HeldRoom> hold_room() = 0;
    virtual async::Task<bool> is_sharing() = 0;
    virtual capture::DisplayInfo current_display() const = 0;
    virtual RecentInjections recent_injections() const = 0;
    virtual async::Task<std::optional<std::string>> session_id() = 0;
    // A "control_status" on `room`; the caller holds the room lock.
    virtual async::Task<Status> send_control_status(std::shared_ptr<livekit::Room> room, bool heartbeat) = 0;
    // The sequence number shared by the status and clipboard messages.
    virtual async::Task<std::uint32_t> next_shared_seq() = 0;
    virtual log::LogThrottle& pulse_timeout_throttle() = 0;
};

}  // namespace tavrin::room
