// What the tray's items do, built from the consent keeper, the room manager
// and the shell.
#pragma once

#include <memory>

#include "consent/consent_manager.h"
#include "room/room_manager.h"
#include "shell/app.h"
#include "tray/tray_actions.h"

namespace tavrin::app {

// Quitting while the window loop still runs: control ends as with the stop
// item ("controllee_stopped"), the room is left and every held key and button
// is released; never fails.
async::Task<void> end_control_for_exit(std::shared_ptr<consent::ConsentManager> consent,
                                       std::shared_ptr<room::RoomManager> room, room::SharedInput input);

tray::TrayActions tray_actions(shell::App& app, std::shared_ptr<consent::ConsentManager> consent,
                               std::shared_ptr<room::RoomManager> room, room::SharedInput input);

}  // namespace tavrin::app
