// The tasks that turn lesson events into actions on the media room, the
// consent and the tray: join and leave requests, the share once the student
// consented, and the clean-up when a lesson ends. Each runs once, detached.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/services.h"
#include "lib/core/result.h"
#include "shell/json.h"

namespace tavrin::app {

async::Task<void> handle_join_request(std::shared_ptr<room::RoomManager> room, shell::json payload);
async::Task<void> handle_leave_request(std::shared_ptr<room::RoomManager> room, std::optional<std::string> lesson);

// What the share after the student's grant works with.
struct ShareAfterConsent {
    std::shared_ptr<room::RoomManager> room;
    std::shared_ptr<consent::ControlConsent> consent;
    std::function<void(bool active)> tray_icon;
};
// Shares the screen for the control that is Active when it runs. A control
// that ended meanwhile ends it quietly; a failed share revokes that control
// only while it is still the active one.
async::Task<void> share_after_consent(ShareAfterConsent with);
async::Task<void> start_share_after_consent(std::shared_ptr<Services> services);

async::Task<void> handle_session_ended(std::shared_ptr<Services> services, std::optional<std::string> lesson);

// Lets an update that waited for the teacher's connection to end go ahead.
void resume_deferred_update(Services& services);

}  // namespace tavrin::app
