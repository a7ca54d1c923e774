// The process's monotonic uptime: milliseconds since the start instant, which
// start-up takes before anything else.
#pragma once

#include <cstdint>

namespace tavrin {

// Takes the start instant now if nobody has yet; call first thing at start-up.
void mark_process_start();

// Milliseconds on the monotonic clock since the start instant (taken by the
// first call when mark_process_start() was never called).
std::uint64_t uptime_ms();

}  // namespace tavrin
