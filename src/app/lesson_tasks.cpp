#include "app/lesson_tasks.h"
#include "lessons/join_request.h"

#include "lib/log/log.h"

namespace tavrin::app {
async::Task<void> handle_join_request(std::shared_ptr<room::RoomManager> room, shell::json payload) {
    auto request = lessons::read_join_request(payload);
    if (!request) {
        log::warn(log::kLib, "bad join_session payload", {{"error", request.error().text()}});
        co_return;
    }
    auto join = room->join(request->session_id, request->url, request->token, request->if_free);
    auto joined = co_await std::move(join);
    if (!joined) log::error(log::kLib, "RoomManager::join failed", {{"error", joined.error().text()}});
}

async::Task<void> handle_leave_request(std::shared_ptr<room::RoomManager> room, std::optional<std::string> lesson) {
    // With an id, only that lesson is left, so a late request for lesson A does not take the
    // student out of lesson B. Without one, whatever room is joined is left.
    if (lesson) {
        auto leave = room->leave_if_current(*lesson);
        co_await std::move(leave);
        co_return;
    }
    log::warn(log::kLib, "leave_session bez id — wychodzę bezwarunkowo");
    auto leave = room->leave();
    co_await std::move(leave);
}

async::Task<void> share_after_consent(ShareAfterConsent with) {
    // The control this share is for: a grant already ended or replaced when
    // the task runs has nothing left to share, and a later failure may end
    // only this control, never one that came after it.
    const consent::ConsentState state = co_await with.consent->current_state();
    const auto* active = std::get_if<consent::Active>(&state);
    if (!active) {
        log::debug(log::kLib, "start_share_after_consent: zgoda nie jest już aktywna — pomijam");
        co_return;
    }
    const std::string control_session_id = active->control_session_id;

    auto start = with.room->start_screen_share();
    auto started = co_await std::move(start);
    if (started) {
        // Control that ended meanwhile was logged by the share; its revoke
        // has reset the tray.
        if (*started == room::ShareStart::Started) with.tray_icon(true);
        co_return;
    }
    log::error(log::kLib, "udostępnianie ekranu nie ruszyło mimo zgody ucznia", {{"error", started.error().text()}});
    // Its "consent:revoked" stops what started and resets the tray.
    auto revoke = with.consent->revoke_control_session(control_session_id, "screen_share_failed");
    if (co_await std::move(revoke)) {
        with.tray_icon(false);
    } else {
        log::info(log::kLib, "start_share_after_consent: zgoda zmieniła się w międzyczasie — nie cofam",
                  {{"control_session_id", log::cut_id(control_session_id)}});
    }
}

async::Task<void> start_share_after_consent(std::shared_ptr<Services> s) {
    std::shared_ptr<tray::AppTray> tray = s->tray;
    auto share = share_after_consent({s->room, s->consent, [tray](bool active) { tray->update_tray_icon(active); }});
    co_await std::move(share);
}

async::Task<void> handle_session_ended(std::shared_ptr<Services> s, std::optional<std::string> lesson) {
    if (!lesson) {
        log::warn(log::kLib, "session_ended bez czytelnego payloadu — ignoruje");
        co_return;
    }
    // Consent, diagnostics and room each act only when they belong to the
    // ended lesson, whatever the others found.
    auto state = co_await s->consent->current_state();
    if (consent::consent_session_id(state) == *lesson) {
        auto revoke = s->consent->revoke_control("session_ended");
        co_await std::move(revoke);
    }
    auto diag_end = s->diag->stop_for_lesson(*lesson);
    co_await std::move(diag_end);
    auto joined = co_await s->room->session_id();
    if (joined == *lesson) {
        auto leave = s->room->leave_if_current(*lesson);
        co_await std::move(leave);
        log::info(log::kLib, "session_ended: opuscilem pokoj lekcji", {{"session_id", log::cut_id(*lesson)}});
    } else {
        log::info(log::kLib, "session_ended dotyczy innej lekcji — z pokoju nie wychodze",
                  {{"ended", log::cut_id(*lesson)}, {"joined", log::cut_id(joined ? *joined : std::string("None"))}});
    }
}

void resume_deferred_update(Services& services) { services.updates->resume_deferred_update(); }

}  // namespace tavrin::app
