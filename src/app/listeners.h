// The core's listeners: application events handed to the subsystem that
// acts on them. A listener never waits: it copies what it needs and starts a
// task, or does quick work itself (the tray).
#pragma once

#include <memory>

#include "app/services.h"

namespace tavrin::app {

// Registers the fourteen listeners, in their order; they live as long as the
// program and hold the services weakly.
void register_listeners(const std::shared_ptr<Services>& services);

}  // namespace tavrin::app
