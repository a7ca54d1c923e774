/*
 * Restores a session without the browser, using the refresh token stored for a user. The refresh
 * lock is held from reading that token until the result is stored, so no other holder of the lock
 * can run in between. The outcome separates a missing or rejected token from a failure that leaves
 * the stored token alone.
 */
#include "auth/auth_service.h"
#include "auth/identity_files.h"
#include "auth/keychain.h"
#include "lib/log/log.h"

namespace tavrin::auth {

// In a file of its own beside the service's refresh: it is the sign-in's step,
// from the stored entry rather than the tokens in memory.
async::Task<SilentRefreshOutcome> AuthService::silent_refresh(std::string user) {
    auto guard = co_await refresh_lock_.lock();
    auto stored = read_refresh_token(store_, user);
    if (!stored) co_return SilentRefreshOutcome{SilentRefresh::Failed, stored.error()};
    if (!*stored) co_return SilentRefreshOutcome{SilentRefresh::NoStoredToken};
    std::uint64_t epoch = 0;
    {
        auto st = co_await state_.lock();
        // Tokens already in memory make the request needless. The inner scope releases the state
        // lock before the network call.
        if (st->tokens) co_return SilentRefreshOutcome{SilentRefresh::Refreshed};
        // Remembered so that the later steps can tell whether the session they began in was ended
        // meanwhile.
        epoch = st->epoch;
    }
    auto op = request_token_refresh(**stored);
    RefreshOutcome outcome = co_await std::move(op);
    if (auto* failure = std::get_if<RefreshFailure>(&outcome)) {
        if (failure->kind == RefreshFailure::Kind::Permanent) {
            auto rejected = handle_refresh_rejected(failure->detail, user, epoch);
            co_await std::move(rejected);
            co_return SilentRefreshOutcome{SilentRefresh::NoStoredToken};
        }
        co_return SilentRefreshOutcome{SilentRefresh::Failed, failure->error};
    }
    auto tokens = tokens_from_response(std::get<TokenResponse>(outcome), clock_);
    if (!tokens) co_return SilentRefreshOutcome{SilentRefresh::Failed, tokens.error()};
    auto storing = store_refreshed_tokens(std::move(*tokens), user, epoch);
    if ((co_await std::move(storing)).empty()) co_return SilentRefreshOutcome{SilentRefresh::NoStoredToken};
    // The tokens are already in place, so this failure is only logged.
    if (auto saved = save_last_user(user); !saved) {
        log::warn(kAuthTarget, "failed to refresh last_preferred_username file after silent refresh",
                  {{"error", saved.error().chain()}});
    }
    co_return SilentRefreshOutcome{SilentRefresh::Refreshed};
}

}  // namespace tavrin::auth
