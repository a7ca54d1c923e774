// The commands answered on the main thread, inside the page's call.
#pragma once

#include "app/commands/args.h"
#include "shell/app.h"

namespace tavrin::app {

// Takes shell::App where the function of the same name in commands.h takes Services, so the two
// are separate overloads. The result is returned directly, not as a task, and args is borrowed for
// the call only.
shell::CommandResult cmd_get_app_info(shell::App& app, const CommandArgs& args);
shell::CommandResult cmd_open_log_folder(shell::App& app, const CommandArgs& args);
shell::CommandResult cmd_open_in_browser(shell::App& app, const CommandArgs& args);
shell::CommandResult cmd_overlay_offset(shell::App& app, const CommandArgs& args);
shell::CommandResult cmd_diag_state(shell::App& app, const CommandArgs& args);
shell::CommandResult cmd_screen_permissions(shell::App& app, const CommandArgs& args);
shell::CommandResult cmd_open_screen_recording_settings(shell::App& app, const CommandArgs& args);

}  // namespace tavrin::app
