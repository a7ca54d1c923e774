/*
 * Carries room events from pushing threads to an awaiting reader. The deque under the mutex holds
 * the events; the one-slot channel only signals that the queue changed.
 */
#include "livekit/event_queue.h"

namespace tavrin::livekit {

void RoomEventQueue::push(RoomEvent event) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        events_.push_back(std::move(event));
    }
    wake_.try_send(true);  // full means a wake-up is already pending
}

void RoomEventQueue::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake_.try_send(true);
}

std::optional<RoomEvent> RoomEventQueue::pop(bool& ended) {
    std::lock_guard lock(mutex_);
    ended = false;
    if (!events_.empty()) {
        RoomEvent event = std::move(events_.front());
        events_.pop_front();
        return event;
    }
    // Reached only with an empty deque, so events queued before close() come out first.
    ended = closed_;
    return std::nullopt;
}

async::Task<std::optional<RoomEvent>> RoomEventQueue::next() {
    for (;;) {
        bool ended = false;
        if (auto event = pop(ended)) co_return event;
        if (ended) {
            wake_.try_send(true);  // let a second reader see the end too
            co_return std::nullopt;
        }
        // The loop looks again after a wake-up, since one signal can stand for several pushes.
        co_await wake_.receive();
    }
}

}  // namespace tavrin::livekit
