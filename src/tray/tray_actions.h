// What the tray's items reach in other subsystems. The composition root
// fills these with the consent manager, the room manager and the shell.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "lib/async/runtime.h"
#include "lib/core/result.h"

namespace tavrin::tray {

// The control request waiting for the student's answer.
struct PendingRequest {
    std::string request_id;
    std::string controller_name;
};

// Every member must be set. The tasks run on the async runtime.
struct TrayActions {
    // ConsentManager::pending_request.
    std::function<async::Task<std::optional<PendingRequest>>()> pending_request;
    // ConsentManager::on_grant; the error's text is logged.
    std::function<async::Task<Status>(std::string request_id)> grant;
    // ConsentManager::deny_request with the student's refusal ("controllee_denied").
    std::function<async::Task<void>(std::string request_id)> deny;
    // ConsentManager::revoke_control.
    std::function<async::Task<void>(std::string reason)> revoke_control;
    // RoomManager::select_display.
    std::function<async::Task<void>(std::uint32_t display)> select_display;
    // Ends the application with this exit code, without shut-down work of the tray's.
    std::function<void(int exit_code)> exit_app;
};

}  // namespace tavrin::tray
