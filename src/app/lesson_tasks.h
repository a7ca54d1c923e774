// The tasks that turn lesson events into actions on the media room, the
// consent and the tray: join and leave requests, the share once the student
// consented, and the clean-up when a lesson ends. Each runs once, detached.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/services.h"
#include "lib/core/result.h"
#include "shell/json.h"

namespace tavrin::app {

// The lesson id of a readable "coordinator:session_ended".
std::optional<std::string> read_session_ended(const shell::json& payload);

async::Task<void> handle_join_request(std::shared_ptr<room::RoomManager> room, shell::json payload);
async::Task<void> handle_leave_request(std::shared_ptr<room::RoomManager> room, std::optional<std::string> lesson);
async::Task<void> start_share_after_consent(std::shared_ptr<Services> services);
async::Task<void> handle_session_ended(std::shared_ptr<Services> services, std::optional<std::string> lesson);

// Lets an update that waited for the teacher's connection to end go ahead.
void resume_deferred_update(Services& services);

}  // namespace tavrin::app
