// Work handed to the main thread's GLib loop.
#pragma once

#include <functional>

namespace tavrin::platform {

// Queues `fn` on the default main context: it runs on the main thread at the
// loop's next turn, never on the caller's thread (g_main_context_invoke would
// run it right there while no loop is running). Work queued after the loop
// has ended is never run.
void queue_on_main_loop(std::function<void()> fn);

}  // namespace tavrin::platform
