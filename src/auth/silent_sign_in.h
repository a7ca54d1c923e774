// The silent sign-in after a start: the stored refresh token of the last
// user exchanged for a session, under the token service's refresh lock.
#pragma once

#include <string>

#include "auth/auth_service.h"

namespace tavrin::auth {

enum class SilentRefresh { Refreshed, NoStoredToken, Failed };
struct SilentRefreshOutcome {
    SilentRefresh kind;
    Error error{""};  // Failed
};

// A token permanently refused counts as none stored (the session is cleared).
async::Task<SilentRefreshOutcome> silent_refresh(AuthService& auth, std::string user);

}  // namespace tavrin::auth
