#include "app/commands/commands.h"

namespace tavrin::app {

CommandResult cmd_overlay_offset(Services& s, const CommandArgs&) { return shell::json(s.overlays->current_offset()); }

}  // namespace tavrin::app
