// Token endpoint answers and the session tokens made from them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/async/runtime.h"
#include "lib/core/result.h"
#include "lib/http/message.h"

namespace tavrin::auth {

struct SessionTokens {
    std::string access_token;
    std::string refresh_token;
    std::int64_t expires_at = 0;  // Unix seconds
};

// The 2xx body of the token endpoint (authorization code and refresh grants).
struct TokenResponse {
    std::string access_token;
    std::uint64_t expires_in = 0;
    std::optional<std::string> refresh_token;
};

// "400 Bad Request"; "599 <unknown status code>" for a code without a phrase.
std::string canonical_status_line(int status);

// Wall-clock whole seconds since 1970; "system clock before UNIX_EPOCH" before.
Result<std::int64_t> unix_now_checked();
using UnixClock = std::function<Result<std::int64_t>()>;

// Members in any order, others ignored, duplicates refused; "expires_in" must
// be a non-negative integer without fraction or exponent.
Result<TokenResponse> decode_token_response(std::string_view body);
async::Task<Result<TokenResponse>> read_token_response(http::Response response);

Result<SessionTokens> tokens_from_response(const TokenResponse& response, const UnixClock& clock);

}  // namespace tavrin::auth
