// An unbounded, ordered queue of room events: the SDK's callback threads push
// without ever waiting; one task takes the events in order.
#pragma once

#include <deque>
#include <mutex>
#include <optional>

#include "lib/async/channel.h"
#include "livekit/room.h"

namespace tavrin::livekit {

class RoomEventQueue {
public:
    RoomEventQueue() : wake_(1) {}

    // Never blocks; ignored once the queue is closed.
    void push(RoomEvent event);
    // Events already queued are still delivered; then the stream ends.
    void close();

    // The next event, or none when the queue is closed and empty.
    async::Task<std::optional<RoomEvent>> next();

private:
    std::optional<RoomEvent> pop(bool& ended);

    std::mutex mutex_;
    std::deque<RoomEvent> events_;
    bool closed_ = false;
    async::Channel<bool> wake_;  // at most one pending wake-up
};

}  // namespace tavrin::livekit
