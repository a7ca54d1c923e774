// The one-time set-up step: builds the long-lived shared objects, registers
// them as managed states, registers the core's listeners and starts the
// background tasks. Runs on the main thread when the event loop is ready.
#pragma once

#include "lib/core/result.h"
#include "shell/app.h"

namespace tavrin::app {

Status setup_app(shell::App& app);

}  // namespace tavrin::app
