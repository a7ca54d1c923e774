// The session inside a token service, as tests set it up and look at it:
// tokens seeded without a sign-in, the tokens and user name held, and how
// many wait for the service's locks (to line up a race).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "auth/auth_service.h"
#include "lib/async/block_on.h"

namespace tavrin::test {

struct AuthSessionPeer {
    // Signed in with `tokens` as `username` (none: without a user name);
    // nothing is written to the credential store.
    static void seed(auth::AuthService& auth, auth::SessionTokens tokens,
                     std::optional<std::string> username = std::nullopt) {
        auto st = async::block_on(auth.state_.lock());
        st->tokens = std::move(tokens);
        st->username = std::move(username);
    }
    // Signed out; the user name stays.
    static void drop_tokens(auth::AuthService& auth) { async::block_on(auth.state_.lock())->tokens.reset(); }
    // The held access token expires at `unix_seconds`.
    static void expire_at(auth::AuthService& auth, std::int64_t unix_seconds) {
        async::block_on(auth.state_.lock())->tokens->expires_at = unix_seconds;
    }
    static std::optional<auth::SessionTokens> tokens(auth::AuthService& auth) {
        return async::block_on(auth.state_.lock())->tokens;
    }
    static std::optional<std::string> username(auth::AuthService& auth) {
        return async::block_on(auth.state_.lock())->username;
    }
    static std::size_t refresh_waiters(const auth::AuthService& auth) { return auth.refresh_lock_.waiting(); }
    static std::size_t session_write_waiters(const auth::AuthService& auth) {
        return auth.session_write_lock_.waiting();
    }
};

}  // namespace tavrin::test
