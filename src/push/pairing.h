// Device pairing: registers this computer with the platform as a device of
// the signed-in user and adopts the id the platform answers with.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "auth/auth_service.h"
#include "lib/core/result.h"
#include "lib/core/uuid.h"
#include "push/device_id.h"

namespace tavrin::push {

struct PairingEnv {
    // Read anew for every attempt.
    std::function<std::string()> device_name;
    // What this platform calls itself ("linux").
    std::string platform;
};

// {"platform","appVersion","name"} in this order, compact.
std::string pairing_request_body(const PairingEnv& env, const std::string& name);

// The adopted device id, or one of the pairing failure texts.
async::Task<Result<Uuid>> pair_desktop_device(DeviceIdState& ids, std::shared_ptr<auth::AuthService> auth,
                                              PairingEnv env);

}  // namespace tavrin::push
