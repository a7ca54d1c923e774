// Where a subsystem that calls the platform gets its bearer token: the token
// service, seen through the one operation such callers need.
#pragma once

#include <string>

#include "lib/async/runtime.h"
#include "lib/core/result.h"

namespace tavrin::auth {

class AccessTokens {
public:
    virtual ~AccessTokens() = default;
    // A valid access token, refreshing the session first when needed.
    virtual async::Task<Result<std::string>> get_access_token() = 0;
};

}  // namespace tavrin::auth
