#include "push/incoming.h"

#include <cctype>

#include "push/events.h"
#include "lib/log/log.h"
#include "lib/core/text.h"

namespace tavrin::push {
namespace {

// A malformed frame may still carry a media-room token: nothing from the
// first "token" on reaches the error text.
std::string redact_tokens(std::string text) {
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto p = lower.find("token"); p != std::string::npos) text = text.substr(0, p) + "token…";
    return text;
}

Status emitted(Status st) {
    if (!st) return context("emit failed: ", st.error());
    return {};
}

async::Task<Status> dispatch(const FrameContext& ctx, ServerMsg msg) {
    if (auto* active = std::get_if<SessionActive>(&msg)) {
        if (active->upgrade_required) log::warn(kTarget, "server asked for a helper upgrade");
        lessons::ActiveDesktopSessionDto record{active->lesson_id,          active->lesson_name, active->room_name,
                                       active->ws_url,             active->token,       active->expires_at,
                                       active->participant_identity};
        {
            auto map = co_await ctx.sessions->lock();
            (void)lessons::session_cache_insert(*map, active->lesson_id, record);
        }
        ctx.events.emit("coordinator:session_active", lessons::session_json(record));
        co_return Status{};
    }
    if (auto* ended = std::get_if<SessionEnded>(&msg)) {
        {
            auto map = co_await ctx.sessions->lock();
            (void)lessons::session_cache_remove(*map, ended->lesson_id);
        }
        co_return emitted(lessons::emit_session_ended(ctx.events, ended->lesson_id));
    }
    if (auto* request = std::get_if<ControlRequest>(&msg)) co_return emitted(emit_control_request(ctx.events, *request));
    if (auto* revoke = std::get_if<ControlRevoke>(&msg)) co_return emitted(emit_control_revoke(ctx.events, *revoke));
    auto& command = std::get<DeviceCommand>(msg);
    log::info(kTarget, "polecenie nauczyciela dla zadivavoa",
              {{"session_id", command.lesson_id}, {"command_id", command.command_id}, {"action", command.action}});
    co_return emitted(emit_device_command(ctx.events, command));
}

}  // namespace

async::Task<Status> handle_text(FrameContext ctx, FrameDedup& dedup, std::string text) {
    auto frame = parse_server_frame(text);
    if (!frame) co_return Error("bad frame: " + redact_tokens(truncate_with_ellipsis(text, 200)), frame.error());

    if (std::holds_alternative<Hello>(*frame)) co_return Status{};
    if (std::holds_alternative<Ping>(*frame)) {
        auto op = ctx.send_text(pong_frame());
        auto sent = co_await std::move(op);
        if (!sent) co_return context("send pong failed: ", sent.error());
        co_return Status{};
    }
    if (auto* gap = std::get_if<Gap>(&*frame)) {
        log::info(kTarget, "coordinator: gap, waiting for the next presence-driven state", {{"channel", gap->channel}});
        co_return Status{};
    }
    if (auto* err = std::get_if<FrameError>(&*frame)) {
        log::warn(kTarget, "coordinator: server reported a frame error",
                  {{"type_uri", err->type_uri}, {"detail", err->detail}});
        co_return Status{};
    }
    if (auto* unknown = std::get_if<UnknownFrame>(&*frame)) {
        log::debug(kTarget, "coordinator: unknown frame op", {{"op", unknown->op}});
        co_return Status{};
    }

    auto& m = std::get<Message>(*frame);
    if (m.channel != device_channel(ctx.device_id)) {
        log::debug(kTarget, "coordinator: message from a foreign channel ignored", {{"channel", m.channel}});
        co_return Status{};
    }
    if (!dedup.admit(m)) {
        log::debug(kTarget, "coordinator: duplicate frame dropped", {{"kind", m.type}, {"seq", m.seq}});
        co_return Status{};
    }
    auto msg = decode_server_msg(m);
    if (!msg) {
        log::warn(kTarget, "coordinator: unsupported device message", {{"kind", m.type}, {"err", msg.error().text()}});
        co_return Status{};
    }
    auto op = dispatch(ctx, std::move(*msg));
    co_return co_await std::move(op);
}

}  // namespace tavrin::push
