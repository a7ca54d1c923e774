#include "app/commands/lessons.h"

#include "app/commands/args.h"
#include "lessons/cache.h"
#include "lessons/snapshot.h"
#include "push/client.h"
#include "push/slot.h"

namespace tavrin::app {

using lessons::ActiveDesktopSessionDto;

async::Task<shell::CommandResult> cmd_list_sessions(shell::App& app, shell::json /*args*/) {
    auto op = snapshot_reconcile(app);
    (void)co_await std::move(op);
    shell::json out = shell::json::array();
    auto slot = app.state<push::CoordinatorSlot>();
    if (!slot) co_return out;
    auto held = co_await slot->client.lock();
    if (!*held) co_return out;
    auto cache = co_await (*held)->sessions->lock();
    for (const auto& [id, record] : *cache) out.push_back(lessons::session_json(record));
    co_return out;
}

async::Task<shell::CommandResult> cmd_join_session(shell::App& app, shell::json args) {
    auto id = CommandArgs("join_session", args).string("sessionId");
    if (!id) co_return id.error();
    auto slot = app.state<push::CoordinatorSlot>();
    if (!slot) co_return Error("coordinator not started");
    std::optional<ActiveDesktopSessionDto> record;
    {
        auto held = co_await slot->client.lock();
        if (!*held) co_return Error("coordinator not started");
        auto cache = co_await (*held)->sessions->lock();
        auto it = cache->find(*id);
        if (it == cache->end()) co_return Error("session " + *id + " not found in cache");
        record = it->second;
    }
    if (auto st = lessons::emit_join_requested(app, *record); !st) co_return context("emit: ", st.error());
    co_return shell::json(nullptr);
}

async::Task<shell::CommandResult> cmd_leave_session(shell::App& app, shell::json args) {
    auto id = CommandArgs("leave_session", args).string("sessionId");
    if (!id) co_return id.error();
    app.emit("desktop:leave_session_requested", *id);
    co_return shell::json(nullptr);
}

}  // namespace tavrin::app
