#include "app/listeners.h"

#include "app/diagnostics.h"
#include "app/lesson_tasks.h"
#include "consent/payloads.h"
#include "lessons/active_lessons.h"
#include "lessons/cache.h"
#include "lessons/join_request.h"
#include "lib/log/log.h"
#include "push/coordinator_events.h"

namespace tavrin::app {
namespace {

// The manager is passed by value, so the task's frame keeps it alive. A coroutine written as a
// capturing lambda would lose its captures with the closure.
async::Task<void> stop_share(std::shared_ptr<room::RoomManager> room) {
    auto stop = room->stop_screen_share();
    co_await std::move(stop);
}

async::Task<void> control_request(std::shared_ptr<consent::ConsentManager> consent, shell::json payload) {
    auto op = consent->on_control_request(std::move(payload));
    co_await std::move(op);
}

async::Task<void> auto_join_on_session_active(std::shared_ptr<lessons::ActiveLessons> lessons, shell::json payload) {
    lessons->on_session_active(payload);
    co_return;
}

async::Task<void> control_revoke(std::shared_ptr<consent::ConsentManager> consent, shell::json payload) {
    auto op = consent->on_server_control_revoke(std::move(payload));
    co_await std::move(op);
}

}  // namespace

void register_listeners(const std::shared_ptr<Services>& services) {
    shell::App& app = services->app;
    std::weak_ptr<Services> weak = services;
    auto consent = services->consent;
    auto room = services->room;

    app.listen(push::kControlRequestEvent, [consent](const shell::json& payload) {
        async::spawn(control_request(consent, payload));
    });
    app.listen(push::kControlRevokeEvent, [consent](const shell::json& payload) {
        async::spawn(control_revoke(consent, payload));
    });
    app.listen(push::kDeviceCommandEvent, [weak](const shell::json& payload) {
        auto command = push::read_device_command(payload);
        if (!command) {
            log::warn(log::kLib, "bad device_command payload", {{"error", command.error().text()}});
            return;
        }
        if (auto s = weak.lock()) async::spawn(on_device_command(s, std::move(*command)));
    });
    app.listen(push::kSessionActiveEvent, [lessons = services->lessons](const shell::json& payload) {
        async::spawn(auto_join_on_session_active(lessons, payload));
    });
    app.listen(lessons::kJoinSessionRequestedEvent,
               [room](const shell::json& payload) { async::spawn(handle_join_request(room, payload)); });
    app.listen(lessons::kLeaveSessionRequestedEvent, [room](const shell::json& payload) {
        async::spawn(handle_leave_request(room, lessons::read_leave_request(payload)));
    });
    app.listen(consent::kRequestEvent, [weak](const shell::json& payload) {
        // The tray names "Nauczyciel" when the request names nobody.
        auto s = weak.lock();
        if (s) s->tray->set_tray_consent(consent::read_requesting_controller(payload).value_or("Nauczyciel"));
    });
    app.listen(consent::kGrantedEvent, [weak](const shell::json&) {
        auto s = weak.lock();
        if (!s) return;
        async::spawn(start_share_after_consent(s));
        s->tray->set_tray_consent(std::nullopt);
    });
    for (const char* closed : {consent::kRevokedEvent, consent::kDeniedEvent}) {
        app.listen(closed, [weak](const shell::json&) {
            auto s = weak.lock();
            if (!s) return;
            async::spawn(stop_share(s->room));
            s->tray->set_tray_consent(std::nullopt);
            s->tray->update_tray_icon(false);
        });
    }
    app.listen(lessons::kSessionEndedEvent, [weak](const shell::json& payload) {
        if (auto s = weak.lock()) async::spawn(handle_session_ended(s, lessons::read_session_ended(payload)));
    });
    app.listen(consent::kScreenSharingEvent, [weak](const shell::json& payload) {
        auto s = weak.lock();
        if (!s) return;
        const bool sharing = consent::read_screen_sharing(payload);
        s->tray->update_tray_icon(sharing);
        if (!sharing) resume_deferred_update(*s);
    });
    for (const char* closed : {consent::kRevokedEvent, consent::kDeniedEvent}) {
        app.listen(closed, [weak](const shell::json&) {
            if (auto s = weak.lock()) resume_deferred_update(*s);
        });
    }
}

}  // namespace tavrin::app
