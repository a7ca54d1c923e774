#include "app/listeners.h"

#include "app/diagnostics.h"
#include "app/lesson_tasks.h"
#include "lib/log/log.h"

namespace tavrin::app {
namespace {

// The teacher's name offered in the tray; "Nauczyciel" when the request
// names nobody.
std::string controller_name_of(const shell::json& request) {
    if (request.is_object()) {
        auto name = request.find("controllerName");
        if (name != request.end() && name->is_string() && !name->get<std::string>().empty()) return *name;
    }
    return "Nauczyciel";
}

async::Task<void> stop_share(std::shared_ptr<room::RoomManager> room) {
    auto stop = room->stop_screen_share();
    co_await std::move(stop);
}

async::Task<void> control_request(std::shared_ptr<consent::ConsentManager> consent, std::string payload) {
    auto op = consent->on_control_request(std::move(payload));
    co_await std::move(op);
}

async::Task<void> auto_join_on_session_active(std::shared_ptr<lessons::ActiveLessons> lessons, shell::json payload) {
    lessons->on_session_active(payload);
    co_return;
}

async::Task<void> control_revoke(std::shared_ptr<consent::ConsentManager> consent, std::string payload) {
    auto op = consent->on_server_control_revoke(std::move(payload));
    co_await std::move(op);
}

}  // namespace

void register_listeners(const std::shared_ptr<Services>& services) {
    shell::App& app = services->app;
    std::weak_ptr<Services> weak = services;
    auto consent = services->consent;
    auto room = services->room;

    app.listen("coordinator:control_request", [consent](const shell::json& payload) {
        async::spawn(control_request(consent, payload.dump()));
    });
    app.listen("coordinator:control_revoke", [consent](const shell::json& payload) {
        async::spawn(control_revoke(consent, payload.dump()));
    });
    app.listen("coordinator:device_command", [weak](const shell::json& payload) {
        auto command = diag::read_device_command(payload);
        if (!command) {
            log::warn(log::kLib, "bad device_command payload", {{"error", command.error().text()}});
            return;
        }
        if (auto s = weak.lock()) async::spawn(on_device_command(s, std::move(*command)));
    });
    app.listen("coordinator:session_active", [lessons = services->lessons](const shell::json& payload) {
        async::spawn(auto_join_on_session_active(lessons, payload));
    });
    app.listen("desktop:join_session_requested",
               [room](const shell::json& payload) { async::spawn(handle_join_request(room, payload)); });
    app.listen("desktop:leave_session_requested", [room](const shell::json& payload) {
        std::optional<std::string> lesson;
        if (payload.is_string()) lesson = payload.get<std::string>();
        async::spawn(handle_leave_request(room, std::move(lesson)));
    });
    app.listen("consent:request", [weak](const shell::json& payload) {
        if (auto s = weak.lock()) s->tray->set_tray_consent(controller_name_of(payload));
    });
    app.listen("consent:granted", [weak](const shell::json&) {
        auto s = weak.lock();
        if (!s) return;
        async::spawn(start_share_after_consent(s));
        s->tray->set_tray_consent(std::nullopt);
    });
    for (const char* closed : {"consent:revoked", "consent:denied"}) {
        app.listen(closed, [weak](const shell::json&) {
            auto s = weak.lock();
            if (!s) return;
            async::spawn(stop_share(s->room));
            s->tray->set_tray_consent(std::nullopt);
            s->tray->update_tray_icon(false);
        });
    }
    app.listen("coordinator:session_ended", [weak](const shell::json& payload) {
        if (auto s = weak.lock()) async::spawn(handle_session_ended(s, read_session_ended(payload)));
    });
    app.listen("screen:sharing", [weak](const shell::json& payload) {
        auto s = weak.lock();
        if (!s) return;
        const bool sharing = payload.is_boolean() && payload.get<bool>();
        s->tray->update_tray_icon(sharing);
        if (!sharing) resume_deferred_update(*s);
    });
    for (const char* closed : {"consent:revoked", "consent:denied"}) {
        app.listen(closed, [weak](const shell::json&) {
            if (auto s = weak.lock()) resume_deferred_update(*s);
        });
    }
}

}  // namespace tavrin::app
