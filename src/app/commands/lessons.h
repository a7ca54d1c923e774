// Page commands on the lessons of this device: the list, joining and leaving.
#pragma once

#include "lib/async/runtime.h"
#include "shell/app.h"

namespace tavrin::app {

async::Task<shell::CommandResult> cmd_list_sessions(shell::App& app, shell::json args);
async::Task<shell::CommandResult> cmd_join_session(shell::App& app, shell::json args);
async::Task<shell::CommandResult> cmd_leave_session(shell::App& app, shell::json args);

}  // namespace tavrin::app
