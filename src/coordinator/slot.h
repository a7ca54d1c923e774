// The managed slot of the push-channel client: empty until the first
// sign-in, emptied by logout.
#pragma once

#include <memory>

#include "coordinator/client.h"
#include "lib/async/mutex.h"

namespace tavrin::coordinator {

struct CoordinatorSlot {
    async::AsyncLocked<std::shared_ptr<CoordinatorClient>> client;
};

}  // namespace tavrin::coordinator
