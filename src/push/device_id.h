// This computer's device id as the platform knows it: loaded at start (the
// "device_id" file, else the credential store), set by pairing, cleared when
// the platform revokes the device; and whether this run has paired it.
#pragma once

#include <atomic>
#include <optional>

#include "auth/keychain.h"
#include "lib/async/mutex.h"
#include "lib/core/uuid.h"

namespace tavrin::push {

struct DeviceIdState {
    explicit DeviceIdState(std::optional<Uuid> loaded = std::nullopt) : id(loaded) {}
    // Readers lock it only to copy the id.
    async::AsyncLocked<std::optional<Uuid>> id;
    // Set by a successful pairing in this run; cleared by logout and by the
    // platform's device revocation.
    std::atomic<bool> paired{false};
};

// Failures are logged; the result is then none and sign-in pairs anew.
std::optional<Uuid> load_device_id_at_start(const auth::StorePtr& store);

}  // namespace tavrin::push
