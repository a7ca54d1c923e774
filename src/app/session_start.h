// What follows every sign-in: the user record for the page, the silent
// sign-in with the stored refresh token, and the session start steps
// (pairing, consent context, push channel, one lesson snapshot).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/services.h"
#include "auth/profile.h"
#include "lib/core/uuid.h"

namespace tavrin::app {

// {"id","name","email","tenantId","roles","preferredUsername","subdomain"}.
shell::json user_json(const auth::CurrentUser& user);

// The push channel's address from the platform's base URL.
std::string push_url_from_base(std::string_view base);

async::Task<void> attach_consent_context(Services& services, Uuid device_id);
// Starts the push channel unless the session gate refuses `pass` (none: a
// pass taken now); the gate is checked under the slot's lock, where logout
// takes the client out.
async::Task<void> ensure_coordinator_started(Services& services, Uuid device_id,
                                             std::optional<SessionGate::Pass> pass = std::nullopt);

// Opens the session gate, then pairing and, when it worked, consent context,
// push channel and snapshot. Refused while a logout still runs. The pairing's
// result is handed back so the browser sign-in can fail on it.
async::Task<Result<Uuid>> run_session_start(Services& services);

// The signed-in user: from the tokens in memory, else after a silent sign-in
// with the stored refresh token of the last user; none when neither works.
async::Task<std::optional<auth::CurrentUser>> signed_in_user(auth::AuthService& auth);

}  // namespace tavrin::app
