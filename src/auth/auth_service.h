// The token service: identity provider settings, the session tokens in
// memory and the refresh of the access token shortly before it expires.
// The tokens and the locks that order their changes are its own: callers
// ask it questions and give it whole operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "auth/access_tokens.h"
#include "auth/keychain.h"
#include "auth/tokens.h"
#include "features/flags.h"
#include "lib/async/mutex.h"
#include "lib/core/result.h"
#include "lib/http/client.h"
#include "lib/settings/platform_api.h"
#include "shell/event_sink.h"
#include "shell/window_host.h"

namespace tavrin::test {
struct AuthSessionPeer;
}

namespace tavrin::auth {

inline constexpr std::string_view kAuthTarget = "tavrin_desktop_lib::auth";

struct AuthSettings {
    std::string keycloak_url;
    std::string realm;
    std::string client_id;

    // VITE_KEYCLOAK_URL / _REALM / _CLIENT_ID, else the built-in defaults.
    static AuthSettings from_env();

    // keycloak_url (unchanged) + "/realms/" + realm + "/protocol/openid-connect" + tail.
    std::string endpoint(std::string_view tail) const;
};

struct AuthState {
    std::optional<SessionTokens> tokens;  // none: signed out
    std::optional<std::string> username;
    // Bumped by logout (under the session write lock); a refresh that began
    // in an older epoch neither stores nor clears anything.
    std::uint64_t epoch = 0;
};

struct RefreshFailure {
    enum class Kind { Permanent, Transient };
    Kind kind;
    std::string detail;  // Permanent: "<status line>" or "<status line>: <OAuth error code>"
    Error error{""};     // Transient
};

using RefreshOutcome = std::variant<TokenResponse, RefreshFailure>;

enum class SilentRefresh { Refreshed, NoStoredToken, Failed };
struct SilentRefreshOutcome {
    SilentRefresh kind;
    Error error{""};  // Failed
};

class AuthService : public AccessTokens {
public:
    // 60 s before expiry the access token counts as stale.
    static constexpr std::int64_t kRefreshMarginSeconds = 60;

    AuthService(AuthSettings settings, http::Client http, StorePtr store, UnixClock clock = &unix_now_checked);

    const AuthSettings& settings() const { return settings_; }
    const http::Client& http() const { return http_; }
    const StorePtr& store() const { return store_; }
    const UnixClock& clock() const { return clock_; }

    // Where the service announces "auth:reauth_required" and which windows
    // it brings forward; the first pair given is kept. Both must outlive it.
    void attach(shell::EventSink& events, shell::WindowHost& windows);

    // The tenant learnt from the last profile read (for the platform's headers).
    Tenant& tenant() { return tenant_; }
    const Tenant& tenant() const { return tenant_; }
    features::FeatureFlags& feature_flags() { return flags_; }
    const features::FeatureFlags& feature_flags() const { return flags_; }

    // Waits between the attempts of the feature-flag read (tests shorten them).
    features::RetryWaits flag_retry_waits = features::kDefaultRetryWaits;

    // Whether tokens are held (signed in), without refreshing them.
    async::Task<bool> has_session();
    // A fresh access token, refreshing first when 60 s or less remain.
    async::Task<Result<std::string>> get_access_token() override;
    // Refreshes now, whatever the token's age (the platform refused it), in
    // turn with every other refresh; the new access token or why not.
    async::Task<Result<std::string>> force_refresh();
    // The silent sign-in after a start: `user`'s stored refresh token
    // exchanged for a session, in turn with every other refresh; none is
    // made when a session came meanwhile. A token permanently refused counts
    // as none stored (the session is cleared).
    async::Task<SilentRefreshOutcome> silent_refresh(std::string user);
    async::Task<RefreshOutcome> request_token_refresh(std::string refresh_token);
    // Never fails. `epoch`: store only while the session is still that one
    // (else nothing is stored and the answer is empty).
    async::Task<std::string> store_refreshed_tokens(SessionTokens tokens, std::optional<std::string> username,
                                                    std::optional<std::uint64_t> epoch = std::nullopt);
    // `epoch`: act only while the session is still that one; false when it
    // had ended (nothing cleared, deleted or announced).
    async::Task<bool> handle_refresh_rejected(std::string detail, std::optional<std::string> username,
                                              std::optional<std::uint64_t> epoch = std::nullopt);
    // The current epoch, for an operation that may outlive its session.
    async::Task<std::uint64_t> current_epoch();
    // Ends the session's epoch: nothing begun before stores or clears after.
    // Gives the refresh token and user name of the ended session.
    async::Task<std::pair<std::optional<std::string>, std::optional<std::string>>> end_epoch();
    // Drops the tokens and the user name from memory (logout's last step).
    async::Task<void> clear_session();

private:
    // Tests set and look at the session through it (tests/support).
    friend struct test::AuthSessionPeer;

    struct Fresh {
        std::optional<std::string> token;  // none: a refresh is needed
    };
    async::Task<Result<Fresh>> cached_token_if_fresh();
    // The caller holds refresh_lock_ for the whole call.
    async::Task<Result<std::string>> refresh_session();

    AuthSettings settings_;
    http::Client http_;
    StorePtr store_;
    UnixClock clock_;
    struct Attached {
        shell::EventSink* events = nullptr;
        shell::WindowHost* windows = nullptr;
    };
    std::mutex attach_mutex_;
    Attached attached_;
    Tenant tenant_;
    features::FeatureFlags flags_;

    // Lock order: refresh_lock_, then session_write_lock_, then state_.
    // state_ is held only for a copy or an update, never across a request.
    async::AsyncLocked<AuthState> state_;
    // Held for the whole of a refresh, so at most one runs at a time.
    async::AsyncMutex refresh_lock_;
    // Taken before state_ by whatever changes the session together with its
    // credential entry (storing, a rejection, logout's epoch bump) and held
    // until the entry is written: the epoch check and the store write are then
    // one step, so a refresh racing logout cannot write or delete after it.
    async::AsyncMutex session_write_lock_;
};

inline constexpr const char* kReauthRequiredEvent = "auth:reauth_required";

// Emits "auth:reauth_required" with the reason as a JSON string to every
// window and listener.
Status emit_reauth_required(shell::EventSink& events, std::string_view reason);

}  // namespace tavrin::auth
