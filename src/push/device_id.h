// The device id at start: the "device_id" file, else the credential store.
#pragma once

#include <optional>

#include "auth/keychain.h"
#include "lib/core/uuid.h"

namespace tavrin::app {

// Failures are logged; the result is then none and sign-in pairs anew.
std::optional<Uuid> load_device_id_at_start(const auth::StorePtr& store);

}  // namespace tavrin::app
