/*
 * Shuts the slot down under its lock, blocking only if try_lock fails, and marks it ended before
 * stopping a client.
 */
#include "push/coordinator_slot.h"

#include "lib/async/block_on.h"

namespace tavrin::push {

void CoordinatorSlot::end_blocking() {
    auto held = client.try_lock();
    if (!held) held.emplace(async::block_on(client.lock()));
    ended_.store(true);
    if (**held) (**held)->end_blocking();
}

}  // namespace tavrin::push
