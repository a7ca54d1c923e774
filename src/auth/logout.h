// The identity part of logout: the provider's session, the stored refresh
// token, "last_user" and the tokens in memory. The device id stays.
#pragma once

#include "auth/auth_service.h"

namespace tavrin::auth {

// Never fails: every step's failure is logged and the next step runs.
async::Task<void> end_identity_session(AuthService& auth);

}  // namespace tavrin::auth
