#include "app/commands/commands.h"

namespace tavrin::app {

// X11 needs no permission to capture the screen; the settings page exists on macOS only.
CommandResult cmd_screen_permissions(Services&, const CommandArgs&) { return shell::json(nullptr); }

CommandResult cmd_open_screen_recording_settings(Services&, const CommandArgs&) {
    return Error("dostępne tylko w macOS");
}

}  // namespace tavrin::app
