#include "auth/auth_service.h"

#include "auth/provider_error.h"
#include "lib/http/form.h"
#include "lib/log/log.h"
#include "lib/settings/env.h"

#ifndef TAVRIN_BUILTIN_KEYCLOAK_URL
// Used when the build defines no address; the environment variable still goes before it.
#define TAVRIN_BUILTIN_KEYCLOAK_URL "https://auth.tavrin.app"
#endif

namespace tavrin::auth {

// The values are given by position, so they must stay in the order of the struct's fields.
AuthSettings AuthSettings::from_env() {
    return AuthSettings{
        env_or("VITE_KEYCLOAK_URL", TAVRIN_BUILTIN_KEYCLOAK_URL),
        env_or("VITE_KEYCLOAK_REALM", "tavrin"),
        env_or("VITE_KEYCLOAK_CLIENT_ID", "tavrin-desktop"),
    };
}

// The tail brings its own slash: with realm "tavrin", "/token" gives the base followed by
// "/realms/tavrin/protocol/openid-connect/token".
std::string AuthSettings::endpoint(std::string_view tail) const {
    return keycloak_url + "/realms/" + realm + "/protocol/openid-connect" + std::string(tail);
}

AuthService::AuthService(AuthSettings settings, http::Client http, StorePtr store, UnixClock clock)
    : settings_(std::move(settings)), http_(std::move(http)), store_(std::move(store)), clock_(std::move(clock)) {}

void AuthService::attach(shell::EventSink& events, shell::WindowHost& windows) {
    std::lock_guard lock(attach_mutex_);
    // The first caller wins; later calls change nothing.
    if (!attached_.events) attached_ = {&events, &windows};
}

async::Task<Result<AuthService::Fresh>> AuthService::cached_token_if_fresh() {
    auto st = co_await state_.lock();
    if (!st->tokens) co_return Error("not authenticated");
    auto now = clock_();
    if (!now) co_return now.error();
    // Signed difference: an expiry far in the past is simply stale.
    const std::int64_t left = st->tokens->expires_at - *now;
    if (left > kRefreshMarginSeconds) co_return Fresh{st->tokens->access_token};
    co_return Fresh{};
}

async::Task<bool> AuthService::has_session() {
    auto st = co_await state_.lock();
    co_return st->tokens.has_value();
}

async::Task<Result<std::string>> AuthService::get_access_token() {
    auto first = co_await cached_token_if_fresh();
    if (!first) co_return first.error();
    if (first->token) co_return std::move(*first->token);

    auto guard = co_await refresh_lock_.lock();
    // Another caller may have refreshed while this one waited.
    auto again = co_await cached_token_if_fresh();
    if (!again) co_return again.error();
    if (again->token) co_return std::move(*again->token);
    co_return co_await refresh_session();
}

async::Task<Result<std::string>> AuthService::force_refresh() {
    auto guard = co_await refresh_lock_.lock();
    co_return co_await refresh_session();
}

async::Task<Result<std::string>> AuthService::refresh_session() {
    std::string refresh_token;
    std::optional<std::string> username;
    std::uint64_t epoch = 0;
    {
        auto st = co_await state_.lock();
        if (!st->tokens) co_return Error("not authenticated");
        refresh_token = st->tokens->refresh_token;
        username = st->username;
        epoch = st->epoch;
    }
    auto op = request_token_refresh(std::move(refresh_token));
    RefreshOutcome outcome = co_await std::move(op);
    if (auto* response = std::get_if<TokenResponse>(&outcome)) {
        auto tokens = tokens_from_response(*response, clock_);
        if (!tokens) co_return tokens.error();
        auto store = store_refreshed_tokens(std::move(*tokens), username, epoch);
        std::string access = co_await std::move(store);
        if (access.empty()) co_return Error("not authenticated");  // logged out meanwhile
        co_return access;
    }
    auto& failure = std::get<RefreshFailure>(outcome);
    if (failure.kind == RefreshFailure::Kind::Permanent) {
        auto op2 = handle_refresh_rejected(failure.detail, username, epoch);
        const bool ended_here = co_await std::move(op2);
        if (!ended_here) co_return Error("not authenticated");  // logged out meanwhile
        co_return Error("sesja wygasła — wymagane ponowne logowanie");
    }
    co_return failure.error;
}

async::Task<RefreshOutcome> AuthService::request_token_refresh(std::string refresh_token) {
    http::Request req;
    req.method = "POST";
    req.url = settings_.endpoint("/token");
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    req.body = http::form_encode({{"grant_type", "refresh_token"},
                            {"refresh_token", refresh_token},
                            {"client_id", settings_.client_id}});
    // The body holds a secret: a redirect would hand it to wherever it points.
    req.redirects = http::Redirects::refuse;
    auto op = http_.send(std::move(req));
    auto sent = co_await std::move(op);
    if (!sent) co_return RefreshFailure{RefreshFailure::Kind::Transient, {}, Error("refresh request failed", sent.error())};
    const http::Response& resp = *sent;
    if (!resp.is_success()) {
        // The detail reaches the log (and the log tail a teacher may ask
        // for): the answer may quote the token, so only its status and OAuth
        // error code are told.
        const std::string_view secrets[] = {refresh_token};
        std::string detail = provider_failure(resp.status, resp.body, secrets);
        const bool permanent =
            resp.status == 401 ||
            (resp.status == 400 && (resp.body.find("invalid_grant") != std::string::npos ||
                                    resp.body.find("invalid_token") != std::string::npos));
        if (permanent) co_return RefreshFailure{RefreshFailure::Kind::Permanent, detail};
        co_return RefreshFailure{RefreshFailure::Kind::Transient, {}, Error("refresh endpoint returned " + detail)};
    }
    auto read = read_token_response(resp);
    auto decoded = co_await std::move(read);
    if (!decoded) {
        co_return RefreshFailure{RefreshFailure::Kind::Transient, {}, Error("failed to parse refresh", decoded.error())};
    }
    co_return std::move(*decoded);
}

async::Task<std::string> AuthService::store_refreshed_tokens(SessionTokens tokens, std::optional<std::string> username,
                                                             std::optional<std::uint64_t> epoch) {
    std::string access = tokens.access_token;
    std::string refresh = tokens.refresh_token;
    auto writing = co_await session_write_lock_.lock();
    {
        auto st = co_await state_.lock();
        if (epoch && *epoch != st->epoch) co_return std::string();
        st->tokens = std::move(tokens);
        if (username) st->username = *username;
    }
    if (username) {
        if (auto w = write_refresh_token(store_, *username, refresh); !w) {
            log::warn(kAuthTarget,
                      "zapis refresh tokenu do Keychaina nieudany — sesja działa, ale po restarcie aplikacji będzie "
                      "wymagane ponowne logowanie",
                      {{"error", w.error().chain()}});
        }
    }
    co_return access;
}

async::Task<std::uint64_t> AuthService::current_epoch() {
    auto st = co_await state_.lock();
    co_return st->epoch;
}

async::Task<std::pair<std::optional<std::string>, std::optional<std::string>>> AuthService::end_epoch() {
    auto writing = co_await session_write_lock_.lock();
    auto st = co_await state_.lock();
    ++st->epoch;
    std::optional<std::string> refresh_token;
    if (st->tokens) refresh_token = st->tokens->refresh_token;
    co_return std::pair{std::move(refresh_token), st->username};
}

async::Task<void> AuthService::clear_session() {
    auto st = co_await state_.lock();
    st->tokens.reset();
    st->username.reset();
}

async::Task<bool> AuthService::handle_refresh_rejected(std::string detail, std::optional<std::string> username,
                                                       std::optional<std::uint64_t> epoch) {
    auto writing = co_await session_write_lock_.lock();
    {
        auto st = co_await state_.lock();
        // A rejection of an ended session says nothing about the current one.
        if (epoch && *epoch != st->epoch) co_return false;
        st->tokens.reset();
    }
    log::warn(kAuthTarget, "refresh token odrzucony trwale — czyszczę sesję i proszę o ponowne logowanie",
              {{"detail", detail}});
    if (username) {
        if (auto d = delete_refresh_token_entry(store_, *username); !d) {
            log::warn(kAuthTarget, "nie udało się usunąć refresh tokenu z Keychain", {{"error", d.error().chain()}});
        }
    }
    Attached attached;
    {
        std::lock_guard lock(attach_mutex_);
        attached = attached_;
    }
    if (attached.events) {
        if (auto e = emit_reauth_required(*attached.events, "session_expired"); !e) {
            log::warn(kAuthTarget, "emit auth:reauth_required nie powiódł się", {{"error", e.error().chain()}});
        }
        writing.release();
        attached.windows->show_window("main");
    }
    co_return true;
}

Status emit_reauth_required(shell::EventSink& events, std::string_view reason) {
    events.emit(kReauthRequiredEvent, shell::json(std::string(reason)));
    return {};
}

}  // namespace tavrin::auth
