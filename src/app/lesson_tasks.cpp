#include "app/lesson_tasks.h"

#include <limits>

#include "lib/log/log.h"

namespace tavrin::app {
namespace {

Result<std::string> required_text(const shell::json& object, const char* name) {
    auto it = object.find(name);
    if (it == object.end()) return Error(std::string("missing field `") + name + "`");
    if (!it->is_string()) return Error(std::string("invalid type: field `") + name + "` must be a string");
    return it->get<std::string>();
}

}  // namespace

Result<JoinRequest> read_join_request(const shell::json& payload) {
    if (!payload.is_object()) return Error("invalid type: expected a join request object");
    JoinRequest request;
    auto session = required_text(payload, "sessionId");
    if (!session) return session.error();
    auto url = required_text(payload, "livekitUrl");
    if (!url) return url.error();
    auto token = required_text(payload, "livekitToken");
    if (!token) return token.error();
    if (auto policy = payload.find("joinPolicy"); policy != payload.end() && !policy->is_null()) {
        if (!policy->is_string()) return Error("invalid type: field `joinPolicy` must be a string");
        request.if_free = policy->get<std::string>() == "if_free";
    }
    request.session_id = std::move(*session);
    request.url = std::move(*url);
    request.token = std::move(*token);
    return request;
}

Result<DeviceCommandPayload> read_device_command(const shell::json& payload) {
    if (!payload.is_object()) return Error("invalid type: expected a device command object");
    DeviceCommandPayload command;
    auto session = required_text(payload, "sessionId");
    if (!session) return session.error();
    auto id = required_text(payload, "commandId");
    if (!id) return id.error();
    auto action = required_text(payload, "action");
    if (!action) return action.error();
    if (auto display = payload.find("displayId"); display != payload.end() && !display->is_null()) {
        if (!display->is_number_integer()) return Error("invalid type: field `displayId` must be an integer");
        const bool fits = display->is_number_unsigned()
                              ? display->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()
                              : display->get<std::int64_t>() >= 0 &&
                                    display->get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
        if (!fits) return Error("invalid value: field `displayId` out of range for u32");
        command.display_id = static_cast<std::uint32_t>(display->get<std::int64_t>());
    }
    command.session_id = std::move(*session);
    command.command_id = std::move(*id);
    command.action = std::move(*action);
    return command;
}

std::optional<std::string> read_session_ended(const shell::json& payload) {
    if (!payload.is_object()) return std::nullopt;
    auto id = required_text(payload, "sessionId");
    if (!id) return std::nullopt;
    return std::move(*id);
}

async::Task<void> handle_join_request(std::shared_ptr<room::RoomManager> room, shell::json payload) {
    auto request = read_join_request(payload);
    if (!request) {
        log::warn(log::kLib, "bad join_session payload", {{"error", request.error().text()}});
        co_return;
    }
    auto join = room->join(request->session_id, request->url, request->token, request->if_free);
    auto joined = co_await std::move(join);
    if (!joined) log::error(log::kLib, "RoomManager::join failed", {{"error", joined.error().text()}});
}

async::Task<void> handle_leave_request(std::shared_ptr<room::RoomManager> room, std::optional<std::string> lesson) {
    if (lesson) {
        auto leave = room->leave_if_current(*lesson);
        co_await std::move(leave);
        co_return;
    }
    log::warn(log::kLib, "leave_session bez id — wychodzę bezwarunkowo");
    auto leave = room->leave();
    co_await std::move(leave);
}

async::Task<void> start_share_after_consent(std::shared_ptr<Services> s) {
    auto start = s->room->start_screen_share();
    auto started = co_await std::move(start);
    if (started) {
        s->tray->update_tray_icon(true);
        co_return;
    }
    log::error(log::kLib, "udostępnianie ekranu nie ruszyło mimo zgody ucznia", {{"error", started.error().text()}});
    s->tray->update_tray_icon(false);
    // The revoke never fails; its "consent:revoked" stops what started and
    // resets the tray.
    auto revoke = s->consent->revoke_control("screen_share_failed");
    co_await std::move(revoke);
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
    auto joined = co_await s->room->session_id();
    if (joined == *lesson) {
        auto leave = s->room->leave_if_current(*lesson);
        co_await std::move(leave);
        log::info(log::kLib, "session_ended: opuscilem pokoj lekcji", {{"session_id", *lesson}});
    } else {
        log::info(log::kLib, "session_ended dotyczy innej lekcji — z pokoju nie wychodze",
                  {{"ended", *lesson}, {"joined", joined ? *joined : std::string("None")}});
    }
}

void resume_deferred_update(Services& /*services*/) {
    // The update policy hooks in here: nothing is deferred while the program
    // has no update cycle.
}

}  // namespace tavrin::app
