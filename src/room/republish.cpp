// The screen track published anew on the same room: after a quality change,
// a switch of display or a restart of the picture (RoomManager::republish),
// and after a reconnect that lost the publication. One sequence serves both;
// each caller says how its lines, its failure text and its status message
// differ.
#include <utility>

#include "lib/log/log.h"
#include "room/room_manager.h"

namespace tavrin::room {
namespace {

constexpr std::string_view kShareTarget = "tavrin_desktop_lib::room::share";

void log_with_reason(log::Level level, std::string_view target, std::string_view message, bool reason_logged,
                     const std::string& reason, const std::string& error) {
    if (reason_logged) {
        log::write(level, target, message, {{"error", error}, {"why", reason}});
    } else {
        log::write(level, target, message, {{"error", error}});
    }
}

}  // namespace

async::Task<void> RoomManager::republish(std::string reason) {
    RepublishWay way{
        .target = kShareTarget,
        .reason = std::move(reason),
        .capture_failed = "republikacja: capturer.start nieudany",
        .published = "ekran opublikowany ponownie",
        .publish_failed = "republikacja nieudana",
    };
    co_await republish_screen(std::move(way), std::nullopt);
}

async::Task<void> RoomManager::check_after_reconnect(std::uint64_t generation) {
    if (generation_.load() != generation) {
        log::debug(kEventsTarget, "Reconnected ze starego połączenia — pomijam republikację",
                   {{"generation", generation}});
        co_return;
    }
    auto share = co_await share_lock_.lock();
    std::string old_sid;
    {
        auto held = co_await publication_.lock();
        if (!*held) co_return;
        old_sid = (*held)->track.sid;
    }
    HeldRoom held = co_await hold_room();
    if (!held.room) co_return;
    for (const auto& track : held.room->local_publications()) {
        if (track.sid == old_sid) {
            log::debug(kEventsTarget, "reconnect: publikacja przetrwała — nie republikuję",
                       {{"sid", log::cut_id(old_sid)}});
            co_return;
        }
    }
    log::info(kEventsTarget, "reconnect: publikacja nie przetrwała — republikuję ekran",
              {{"stary_sid", log::cut_id(old_sid)}});
    // The room lock stays held from the check above, so the capture starts
    // under it; this path sends no status message.
    RepublishWay way{
        .target = kEventsTarget,
        .reason = "odzyskaniu połączenia",
        .reason_logged = false,
        .capture_failed = "reconnect: capturer.start nieudany",
        .published = "reconnect: ekran opublikowany ponownie",
        .publish_failed = "reconnect: republikacja ekranu nieudana",
        .send_status = false,
    };
    co_await republish_screen(std::move(way), std::move(held));
}

async::Task<void> RoomManager::republish_screen(RepublishWay way, std::optional<HeldRoom> held) {
    co_await abort_task(pump_task_);
    std::optional<ScreenPublication> taken = co_await take_publication();
    if (Status started = co_await start_capturer(); !started) {
        log_with_reason(log::Level::Warn, way.target, way.capture_failed, way.reason_logged, way.reason,
                        started.error().text());
    }

    HeldRoom room;
    if (held) {
        room = std::move(*held);
    } else {
        room = co_await hold_room();
    }
    if (!room.room) co_return;  // the capture stays started; nothing is published or sent
    taken.reset();
    co_await unpublish_screen_tracks(room.room);
    if (Status published = co_await publish_screen_track(room.room); published) {
        if (way.reason_logged) {
            log::info(way.target, way.published, {{"why", way.reason}});
        } else {
            log::info(way.target, way.published);
        }
        if (way.send_status) (void)co_await send_control_status(room.room, false);
    } else {
        log_with_reason(log::Level::Error, way.target, way.publish_failed, way.reason_logged, way.reason,
                        published.error().text());
        co_await stop_capturer();
        co_await send_share_failed(room.room,
                                   "republikacja po " + way.reason + " nieudana: " + published.error().text());
    }
}

}  // namespace tavrin::room
