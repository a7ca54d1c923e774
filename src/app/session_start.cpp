#include "app/session_start.h"

#include "app/device_info.h"
#include "auth/identity_files.h"
#include "lib/log/log.h"
#include "lib/settings/platform_api.h"
#include "push/pairing.h"

namespace tavrin::app {
namespace {

push::PairingEnv pairing_env() { return {&device_name, std::string(kDevicePlatform)}; }

}  // namespace

// A user without a subdomain still gets the key, with a null value, so the page can count on all
// seven keys.
shell::json user_json(const auth::CurrentUser& user) {
    return {{"id", user.id},
            {"name", user.name},
            {"email", user.email},
            {"tenantId", user.tenant_id},
            {"roles", user.roles},
            {"preferredUsername", user.preferred_username},
            {"subdomain", user.subdomain ? shell::json(*user.subdomain) : shell::json(nullptr)}};
}

// Swaps the scheme and appends the path: an https base ending in two slashes becomes wss, the same
// host and a single "/ws". Every trailing slash is removed first, so the path never starts with a
// double one. A base with neither scheme keeps its text, and an empty base gives just "/ws".
std::string push_url_from_base(std::string_view base) {
    std::string url(base);
    if (auto p = url.find("https://"); p != std::string::npos) url.replace(p, 8, "wss://");
    if (auto p = url.find("http://"); p != std::string::npos) url.replace(p, 7, "ws://");
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + "/ws";
}

async::Task<void> attach_consent_context(Services& s, Uuid device_id) {
    auto attach = s.consent->attach_context(s.auth, device_id.to_string());
    co_await std::move(attach);
}

async::Task<void> ensure_coordinator_started(Services& s, Uuid device_id, std::optional<SessionGate::Pass> pass) {
    if (!pass) pass = s.session_gate->pass();
    // Held to the end, so concurrent session starts create one client.
    auto held = co_await s.push->client.lock();
    if (s.push->ended()) co_return;  // the application is ending
    if (!pass || !s.session_gate->admits(*pass)) {
        log::info(log::kLib, "coordinator: sesja ucznia zakończona (wylogowanie) — kanału push nie uruchamiam");
        co_return;
    }
    if (*held && (*held)->device_id != device_id) {
        // Paired anew after the platform revoked the old id: the old client
        // (and its lesson cache) goes.
        auto stop = (*held)->stop();
        co_await std::move(stop);
        held->reset();
    }
    if (!*held) {
        *held = std::make_shared<push::CoordinatorClient>(s.app, push_url_from_base(backend_base_url()), s.auth,
                                                          s.device_ids, device_id, s.options.push);
    }
    auto start = push::CoordinatorClient::start(*held);
    co_await std::move(start);
}

async::Task<Result<Uuid>> run_session_start(Services& s) {
    const auto pass = s.session_gate->open();
    if (!pass) {
        log::info(log::kLib, "sesja: trwa wylogowanie — sesji nie zaczynam");
        co_return Error("logout in progress");
    }
    auto pair = push::pair_desktop_device(*s.device_ids, s.auth, pairing_env());
    auto id = co_await std::move(pair);
    if (!id) co_return id.error();
    auto attach = attach_consent_context(s, *id);
    co_await std::move(attach);
    auto ensure = ensure_coordinator_started(s, *id, *pass);
    co_await std::move(ensure);
    auto snapshot = s.lessons->reconcile();
    (void)co_await std::move(snapshot);
    co_return *id;
}

namespace {

// The user from the tokens in memory, when there are any and they still work.
async::Task<std::optional<auth::CurrentUser>> user_from_memory(auth::AuthService& auth) {
    auto signed_in = auth.has_session();
    if (!co_await std::move(signed_in)) co_return std::nullopt;
    auto cached = co_await auth::current_user(auth);
    if (cached) co_return std::move(*cached);
    log::warn(log::kLib, "current_user with cached token failed", {{"e", cached.error().chain()}});
    co_return std::nullopt;
}

// The user after a silent refresh with the stored token of the last user.
async::Task<std::optional<auth::CurrentUser>> user_from_stored_token(auth::AuthService& auth) {
    auto path = auth::last_user_path();
    if (!path) {
        log::warn(log::kLib, "failed to read last_preferred_username", {{"e", path.error().chain()}});
        co_return std::nullopt;
    }
    auto last = auth::read_last_user();
    if (!last) {
        log::warn(log::kLib, "failed to read last_preferred_username", {{"e", last.error().chain()}});
        co_return std::nullopt;
    }
    if (!*last) co_return std::nullopt;
    const std::string user = **last;

    auto refresh = auth.silent_refresh(user);
    auth::SilentRefreshOutcome outcome = co_await std::move(refresh);
    if (outcome.kind == auth::SilentRefresh::NoStoredToken) {
        log::info(log::kLib, "brak ważnego refresh tokenu — wymagane ponowne logowanie", {{"user", user}});
        co_return std::nullopt;
    }
    if (outcome.kind == auth::SilentRefresh::Failed) {
        log::warn(log::kLib, "silent refresh failed — fresh login required", {{"e", outcome.error.chain()}});
        co_return std::nullopt;
    }
    auto profile = co_await auth::current_user(auth);
    if (profile) co_return std::move(*profile);
    log::warn(log::kLib, "current_user after silent refresh failed", {{"e", profile.error().chain()}});
    co_return std::nullopt;
}

}  // namespace

async::Task<std::optional<auth::CurrentUser>> signed_in_user(auth::AuthService& auth) {
    auto user = co_await user_from_memory(auth);
    if (!user) user = co_await user_from_stored_token(auth);
    co_return user;
}

}  // namespace tavrin::app
