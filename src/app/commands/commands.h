// The bodies of the page commands, by area. Each is a thin adapter: it reads
// the arguments, calls the subsystem that owns the work, and writes the
// answer. Managed states are looked up in the shell's registry, other owners
// are reached through the services.
#pragma once

#include "app/commands/args.h"
#include "app/services.h"
#include "lib/async/runtime.h"
#include "shell/app.h"

namespace tavrin::app {

using shell::CommandResult;

// Answered on the main thread, inside the page's call.
CommandResult cmd_get_app_info(Services& s, const CommandArgs& args);
CommandResult cmd_open_log_folder(Services& s, const CommandArgs& args);
CommandResult cmd_open_in_browser(Services& s, const CommandArgs& args);
CommandResult cmd_overlay_offset(Services& s, const CommandArgs& args);
CommandResult cmd_diag_state(Services& s, const CommandArgs& args);
CommandResult cmd_screen_permissions(Services& s, const CommandArgs& args);
CommandResult cmd_open_screen_recording_settings(Services& s, const CommandArgs& args);

// Tasks of the async runtime.
async::Task<CommandResult> cmd_list_sessions(Services& s, shell::json args);
async::Task<CommandResult> cmd_join_session(Services& s, shell::json args);
async::Task<CommandResult> cmd_leave_session(Services& s, shell::json args);
async::Task<CommandResult> cmd_get_current_user(Services& s, shell::json args);
async::Task<CommandResult> cmd_start_pkce_login(Services& s, shell::json args);
async::Task<CommandResult> cmd_logout(Services& s, shell::json args);
async::Task<CommandResult> cmd_get_device_info(Services& s, shell::json args);
async::Task<CommandResult> cmd_set_device_name(Services& s, shell::json args);
async::Task<CommandResult> cmd_leave_livekit_room(Services& s, shell::json args);
async::Task<CommandResult> cmd_get_pending_consent(Services& s, shell::json args);
async::Task<CommandResult> cmd_grant_control(Services& s, shell::json args);
async::Task<CommandResult> cmd_deny_control(Services& s, shell::json args);
async::Task<CommandResult> cmd_overlay_fit(Services& s, shell::json args);
async::Task<CommandResult> cmd_overlay_drag(Services& s, shell::json args);
async::Task<CommandResult> cmd_overlay_revoke(Services& s, shell::json args);
async::Task<CommandResult> cmd_stop_diagnostics(Services& s, shell::json args);
async::Task<CommandResult> cmd_intellij_plugin_status(Services& s, shell::json args);
async::Task<CommandResult> cmd_install_intellij_plugin(Services& s, shell::json args);
async::Task<CommandResult> cmd_check_for_update_now(Services& s, shell::json args);
async::Task<CommandResult> cmd_install_update(Services& s, shell::json args);

}  // namespace tavrin::app
