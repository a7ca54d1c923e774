/*
 * Turns the token endpoint's JSON body into session tokens with an absolute expiry, and supplies
 * the clock that this needs. A body is decoded into a TokenResponse, which still holds a relative
 * lifetime; tokens_from_response() then adds the current time from the clock it is given. Failures
 * travel back as Result errors, the first one found ending the work.
 */
#include "auth/tokens.h"

#include <chrono>
#include <string_view>

#include "lib/json/reader.h"
#include "lib/json/strict.h"

namespace tavrin::auth {
namespace {

// The parser turns "300.0" and "3e2" into floats and "-5" into a signed
// integer: only an unsigned integer is a plain count of seconds.
bool is_plain_unsigned(const nlohmann::json& value) { return value.is_number_unsigned(); }

}  // namespace

std::string canonical_status_line(int status) {
    auto reason = http::standard_reason(status);
    return std::to_string(status) + " " + (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

Result<std::int64_t> unix_now_checked() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0) return Error("system clock before UNIX_EPOCH");
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Result<TokenResponse> decode_token_response(std::string_view body) {
    auto doc = json::parse_strict(body);
    if (!doc) return doc.error();
    json::ObjectReader r(*doc, "token response");
    if (auto st = r.check(); !st) return st.error();
    TokenResponse out;
    auto access = r.string("access_token");
    if (!access) return access.error();
    out.access_token = std::move(*access);
    // has() is asked first because at() throws on an absent key; a missing member thus gives the
    // same error as one of the wrong type.
    if (!r.has("expires_in") || !is_plain_unsigned(doc->at("expires_in"))) {
        return Error("member `expires_in`: expected unsigned integer");
    }
    out.expires_in = doc->at("expires_in").get<std::uint64_t>();
    auto refresh = r.optional<std::string>("refresh_token");
    if (!refresh) return refresh.error();
    out.refresh_token = std::move(*refresh);
    return out;
}

// Takes the response by value, so the body lives in the coroutine while the decoder views it.
async::Task<Result<TokenResponse>> read_token_response(http::Response response) {
    co_return decode_token_response(response.body);
}

Result<SessionTokens> tokens_from_response(const TokenResponse& response, const UnixClock& clock) {
    auto now = clock();
    if (!now) return now.error();
    if (!response.refresh_token) return Error("token response missing refresh_token");
    // Saturating: an absurd lifetime cannot wrap into the past.
    constexpr auto kMax = static_cast<std::uint64_t>(INT64_MAX);
    // The limit is subtracted, not summed, so the test itself cannot overflow. With now = 1000, a
    // lifetime of 300 gives 1300, while INT64_MAX - 1000 or more gives INT64_MAX.
    std::int64_t expires_at = response.expires_in >= kMax - static_cast<std::uint64_t>(*now)
                                  ? INT64_MAX
                                  : *now + static_cast<std::int64_t>(response.expires_in);
    return SessionTokens{response.access_token, *response.refresh_token, expires_at};
}

}  // namespace tavrin::auth
