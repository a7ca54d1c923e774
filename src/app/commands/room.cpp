/*
 * Answers null once the room's leave operation has finished, with no arguments read.
 */
#include "app/commands/commands.h"

namespace tavrin::app {

async::Task<CommandResult> cmd_leave_livekit_room(Services& s, shell::json /*args*/) {
    auto leave = s.room->leave();
    co_await std::move(leave);
    co_return shell::json(nullptr);
}

}  // namespace tavrin::app
