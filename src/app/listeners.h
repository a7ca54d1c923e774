// The core's listeners: application events handed to the subsystem that
// acts on them. A listener never waits: it copies what it needs and starts a
// task, or does quick work itself.
#pragma once

#include "app/services.h"

namespace tavrin::app {

// Registers every listener, in their order; they live as long as the program.
void register_listeners(Services& services);

}  // namespace tavrin::app
