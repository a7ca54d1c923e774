/*
 * Looks up a page's call by name and runs the body found. A Sync body runs and replies inside
 * invoke_handler; for an Async one the call moves into a detached task that replies when the body
 * finishes. A false result means the call was neither moved nor answered, so the shell can still
 * reject it.
 */
#include "app/commands/table.h"

#include <array>
#include <memory>

#include "app/commands/commands.h"

namespace tavrin::app {
namespace {

using K = CommandKind;

// A row's kind must match the pointer it fills: invoke_handler picks the pointer by kind and calls
// a Sync one without a null check. The array size must equal the row count too: with 28 and 27
// rows, the last entry would be Sync with an empty name and a null body.
const std::array<CommandSpec, 27> kTable{{
    {"get_app_info", K::Sync, &cmd_get_app_info},
    {"open_log_folder", K::Sync, &cmd_open_log_folder},
    {"open_in_browser", K::Sync, &cmd_open_in_browser},
    {"overlay_offset", K::Sync, &cmd_overlay_offset},
    {"diag_state", K::Sync, &cmd_diag_state},
    {"screen_permissions", K::Sync, &cmd_screen_permissions},
    {"open_screen_recording_settings", K::Sync, &cmd_open_screen_recording_settings},
    {"list_sessions", K::Async, nullptr, &cmd_list_sessions},
    {"join_session", K::Async, nullptr, &cmd_join_session},
    {"leave_session", K::Async, nullptr, &cmd_leave_session},
    {"get_current_user", K::Async, nullptr, &cmd_get_current_user},
    {"check_for_update_now", K::Async, nullptr, &cmd_check_for_update_now},
    {"install_update", K::Async, nullptr, &cmd_install_update},
    {"get_device_info", K::Async, nullptr, &cmd_get_device_info},
    {"set_device_name", K::Async, nullptr, &cmd_set_device_name},
    {"leave_livekit_room", K::Async, nullptr, &cmd_leave_livekit_room},
    {"logout", K::Async, nullptr, &cmd_logout},
    {"start_pkce_login", K::Async, nullptr, &cmd_start_pkce_login},
    {"grant_control", K::Async, nullptr, &cmd_grant_control},
    {"deny_control", K::Async, nullptr, &cmd_deny_control},
    {"get_pending_consent", K::Async, nullptr, &cmd_get_pending_consent},
    {"overlay_fit", K::Async, nullptr, &cmd_overlay_fit},
    {"overlay_drag", K::Async, nullptr, &cmd_overlay_drag},
    {"overlay_revoke", K::Async, nullptr, &cmd_overlay_revoke},
    {"stop_diagnostics", K::Async, nullptr, &cmd_stop_diagnostics},
    {"intellij_plugin_status", K::Async, nullptr, &cmd_intellij_plugin_status},
    {"install_intellij_plugin", K::Async, nullptr, &cmd_install_intellij_plugin},
}};

// The result points into the constant table, so it stays valid after the call.
const CommandSpec* find_command(std::string_view name) {
    for (const auto& spec : kTable)
        if (spec.name == name) return &spec;  // exact, case-sensitive
    return nullptr;
}

// The call is taken by value so that the task keeps it until the reply, after the dispatcher has
// returned. The services are only referenced and must outlive the task.
async::Task<void> run_async_command(Services& services, AsyncCommand body, shell::Invocation call) {
    // Built before the await: GCC 12 destroys arguments twice when an awaited call unwinds.
    auto op = body(services, std::move(call.args));
    auto result = co_await std::move(op);
    call.reply(std::move(result));
}

}  // namespace

std::span<const CommandSpec> command_table() { return kTable; }

bool invoke_handler(Services& services, shell::Invocation& call) {
    const CommandSpec* spec = find_command(call.command);
    if (!spec) return false;
    if (spec->kind == K::Sync) {
        call.reply(spec->sync(services, CommandArgs(spec->name, call.args)));
        return true;
    }
    // Tested before the call is moved below, since the shell needs it intact to reject it.
    if (!spec->async) return false;
    // The task owns the call; nothing waits for it or cancels it.
    async::spawn(run_async_command(services, spec->async, std::move(call)));
    return true;
}

}  // namespace tavrin::app
