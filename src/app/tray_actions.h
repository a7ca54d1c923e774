// What the tray's items do, built from the consent keeper, the room manager
// and the shell.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

#include "consent/consent_manager.h"
#include "room/room_manager.h"
#include "shell/app.h"
#include "tray/tray_actions.h"

namespace tavrin::app {

// How long quitting waits for control to end and the room to be left before
// it exits anyway.
inline constexpr std::chrono::milliseconds kExitCleanupLimit{3000};

// Quitting while the window loop still runs: control ends as with the stop
// item ("controllee_stopped") and the room is left, side by side and for at
// most `limit` (a platform or a room that does not answer is abandoned; what
// is left of it ends with the process); then every held key and button is
// released, whatever happened before. Never fails.
async::Task<void> end_control_for_exit(std::shared_ptr<consent::ControlConsent> consent,
                                       std::shared_ptr<room::RoomManager> room, room::SharedInput input,
                                       std::chrono::milliseconds limit = kExitCleanupLimit);

// `quitting` is set as the quit item's clean-up begins.
tray::TrayActions tray_actions(shell::App& app, std::shared_ptr<consent::ConsentManager> consent,
                               std::shared_ptr<room::RoomManager> room, room::SharedInput input,
                               std::shared_ptr<std::atomic<bool>> quitting);

}  // namespace tavrin::app
