#include "push/incoming.h"

#include "lib/core/text.h"
#include "lib/log/log.h"
#include "push/events.h"

namespace tavrin::push {
namespace {

// The server's own words on a frame it refused, cut as failed answers' bodies are.
constexpr std::size_t kDetailLimit = 256;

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
        ctx.events.emit(kSessionActiveEvent, lessons::session_json(record));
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
              {{"session_id", log::cut_id(command.lesson_id)},
               {"command_id", log::cut_id(command.command_id)},
               {"action", log::cut_id(command.action)}});
    co_return emitted(emit_device_command(ctx.events, command));
}

}  // namespace

async::Task<Status> handle_text(FrameContext ctx, FrameDedup& dedup, std::string text) {
    auto frame = parse_server_frame(text);
    // The parser's kind and position only: a broken frame can hold a room
    // token under any spelling, so no byte of it is quoted.
    if (!frame) co_return context("bad frame: ", frame.error());

    if (std::holds_alternative<Hello>(*frame)) co_return Status{};
    if (std::holds_alternative<Ping>(*frame)) {
        auto op = ctx.send_text(pong_frame());
        auto sent = co_await std::move(op);
        if (!sent) co_return context("send pong failed: ", sent.error());
        co_return Status{};
    }
    if (auto* gap = std::get_if<Gap>(&*frame)) {
        log::info(kTarget, "coordinator: gap, waiting for the next presence-driven state",
                  {{"channel", log::cut_id(gap->channel)}});
        co_return Status{};
    }
    if (auto* err = std::get_if<FrameError>(&*frame)) {
        log::warn(kTarget, "coordinator: server reported a frame error",
                  {{"type_uri", log::cut_id(err->type_uri)},
                   {"detail", truncate_with_ellipsis(err->detail, kDetailLimit)}});
        co_return Status{};
    }
    if (auto* unknown = std::get_if<UnknownFrame>(&*frame)) {
        log::debug(kTarget, "coordinator: unknown frame op", {{"op", log::cut_id(unknown->op)}});
        co_return Status{};
    }

    auto& m = std::get<Message>(*frame);
    if (m.channel != device_channel(ctx.device_id)) {
        log::debug(kTarget, "coordinator: message from a foreign channel ignored",
                   {{"channel", log::cut_id(m.channel)}});
        co_return Status{};
    }
    if (!dedup.admit(m)) {
        log::debug(kTarget, "coordinator: duplicate frame dropped", {{"kind", log::cut_id(m.type)}, {"seq", m.seq}});
        co_return Status{};
    }
    auto msg = decode_server_msg(m);
    if (!msg) {
        log::warn(kTarget, "coordinator: unsupported device message",
                  {{"kind", log::cut_id(m.type)}, {"err", msg.error().text()}});
        co_return Status{};
    }
    auto op = dispatch(ctx, std::move(*msg));
    co_return co_await std::move(op);
}

}  // namespace tavrin::push
