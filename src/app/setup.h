// The one-time set-up step: builds the services, registers the managed
// states in their order and the core's listeners. Runs on the main thread
// when the event loop is ready.
#pragma once

#include <memory>

#include "app/services.h"
#include "lib/core/result.h"
#include "shell/app.h"

namespace tavrin::app {

Result<std::shared_ptr<Services>> setup_app(shell::App& app, PlatformServices platform, ServiceOptions options = {});

}  // namespace tavrin::app
