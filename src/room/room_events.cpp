#include "room/room_events.h"

#include <variant>

#include "lib/core/heap.h"
#include "lib/log/log.h"
#include "room/controller_intake.h"

namespace tavrin::room {
namespace {

constexpr std::string_view kTarget = kEventsTarget;

// The visitor needs an overload for every event type, or it does not compile, even though the loop
// handles several of them before getting here. Received data is described by its length, so its
// content stays out of the log.
std::string describe(const livekit::RoomEvent& event) {
    struct Describe {
        std::string operator()(const livekit::Connected&) const { return "Connected"; }
        std::string operator()(const livekit::Reconnecting&) const { return "Reconnecting"; }
        std::string operator()(const livekit::Reconnected&) const { return "Reconnected"; }
        std::string operator()(const livekit::Disconnected& e) const {
            return "Disconnected { reason: " + std::string(livekit::to_string(e.reason)) + " }";
        }
        std::string operator()(const livekit::DataReceived& e) const {
            return "DataReceived { len: " + std::to_string(e.payload.size()) + " }";
        }
        std::string operator()(const livekit::LocalTrackPublished& e) const {
            return "LocalTrackPublished { sid: " + e.sid + " }";
        }
        std::string operator()(const livekit::LocalTrackUnpublished& e) const {
            return "LocalTrackUnpublished { sid: " + e.sid + " }";
        }
        std::string operator()(const livekit::LocalTrackRepublished& e) const {
            return "LocalTrackRepublished { previous_sid: " + e.previous_sid + ", sid: " + e.sid + " }";
        }
    };
    return std::visit(Describe{}, event);
}

async::Task<void> on_disconnected(RoomInternals& m, const livekit::Disconnected& event, const std::string& session_id,
                                  std::uint64_t generation) {
    if (m.generation() == generation) {
        log::warn(kTarget, "Room disconnected — czyszczę stan, reconciler dołączy ponownie",
                  {{"reason", livekit::to_string(event.reason)}});
        co_await m.end_connection(generation);
    } else {
        log::debug(kTarget, "Room disconnected — to polaczenie jest juz nieaktualne, nie sprzatam",
                   {{"session_id", log::cut_id(session_id)}, {"generation", generation}, {"current", m.generation()}});
    }
}

}  // namespace

async::Task<void> room_event_loop(std::shared_ptr<RoomInternals> manager, std::string session_id,
                                  std::shared_ptr<livekit::Room> room, std::uint64_t generation) {
    for (;;) {
        auto next = room->next_event();
        std::optional<livekit::RoomEvent> event = co_await std::move(next);
        if (!event) break;
        if (std::holds_alternative<livekit::Connected>(*event)) {
            log::info(kTarget, "Room Connected event");
        } else if (std::holds_alternative<livekit::Reconnecting>(*event)) {
            log::info(kTarget, "Room reconnecting");
        } else if (std::holds_alternative<livekit::Reconnected>(*event)) {
            log::info(kTarget, "Room reconnected");
            co_await manager->check_after_reconnect(generation);
            // The connection before this one is gone, and with it every
            // encoder it held (a renewal after a share is made for that).
            release_free_heap();
        } else if (auto* disconnected = std::get_if<livekit::Disconnected>(&*event)) {
            co_await on_disconnected(*manager, *disconnected, session_id, generation);
            break;
        } else if (auto* data = std::get_if<livekit::DataReceived>(&*event)) {
            co_await manager->intake().take(*data);
        } else {
            log::trace(kTarget, "room event", {{"event", describe(*event)}});
        }
    }
    log::info(kTarget, "event loop ended");
}

}  // namespace tavrin::room
