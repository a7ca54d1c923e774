#include "app/session_start.h"

#include <mutex>

#include "auth/identity_files.h"
#include "auth/login.h"
#include "auth/logout.h"
#include "push/client.h"
#include "push/pairing.h"
#include "push/slot.h"
#include "features/flags.h"
#include "app/commands/device.h"
#include "lessons/snapshot.h"
#include "lib/log/log.h"
#include "lib/settings/settings.h"
#include "platform/opener.h"

namespace tavrin::app {
namespace {

std::mutex g_login_options_mutex;
auth::CallbackOptions g_login_options;

auth::CallbackOptions login_options() {
    std::lock_guard lock(g_login_options_mutex);
    return g_login_options;
}

push::PairingEnv pairing_env() { return {&device_name, std::string(kDevicePlatform)}; }

std::mutex g_push_timings_mutex;
push::PushTimings g_push_timings;

push::PushTimings push_timings() {
    std::lock_guard lock(g_push_timings_mutex);
    return g_push_timings;
}

Error missing_state(std::string_view name) { return Error("state not managed: " + std::string(name)); }

}  // namespace

void set_push_timings(push::PushTimings timings) {
    std::lock_guard lock(g_push_timings_mutex);
    g_push_timings = timings;
}

void set_login_callback_options(auth::CallbackOptions options) {
    std::lock_guard lock(g_login_options_mutex);
    g_login_options = options;
}

shell::json user_json(const auth::CurrentUser& user) {
    shell::json out = shell::json::object();
    out["id"] = user.id;
    out["name"] = user.name;
    out["email"] = user.email;
    out["tenantId"] = user.tenant_id;
    out["roles"] = user.roles;
    out["preferredUsername"] = user.preferred_username;
    out["subdomain"] = user.subdomain ? shell::json(*user.subdomain) : shell::json(nullptr);
    return out;
}

std::string push_url_from_base(std::string_view base) {
    std::string url(base);
    if (auto p = url.find("https://"); p != std::string::npos) url.replace(p, 8, "wss://");
    if (auto p = url.find("http://"); p != std::string::npos) url.replace(p, 7, "ws://");
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url + "/ws";
}

async::Task<void> attach_consent_context(shell::App& /*app*/, std::shared_ptr<auth::AuthService> /*auth*/,
                                         Uuid /*device_id*/) {
    // The consent manager takes the token service and the device id here once
    // remote control is part of the build; nothing else holds them until then.
    co_return;
}

async::Task<void> ensure_coordinator_started(shell::App& app, std::shared_ptr<auth::AuthService> auth,
                                             Uuid device_id) {
    auto slot = app.state<push::CoordinatorSlot>();
    if (!slot) co_return;
    // Held to the end, so concurrent session starts create one client.
    auto held = co_await slot->client.lock();
    if (*held && (*held)->device_id != device_id) {
        // Paired anew after the platform revoked the old id: the old client
        // (and its lesson cache) goes.
        auto stop = (*held)->stop();
        co_await std::move(stop);
        held->reset();
    }
    if (!*held) {
        *held = std::make_shared<push::CoordinatorClient>(app, push_url_from_base(backend_base_url()),
                                                                 std::move(auth), device_id, push_timings());
    }
    auto start = push::CoordinatorClient::start(*held);
    co_await std::move(start);
}

async::Task<SilentRefreshOutcome> silent_refresh(auth::AuthService& auth, std::string user) {
    auto guard = co_await auth.refresh_lock.lock();
    auto stored = auth::read_refresh_token(auth.store(), user);
    if (!stored) co_return SilentRefreshOutcome{SilentRefresh::Failed, stored.error()};
    if (!*stored) co_return SilentRefreshOutcome{SilentRefresh::NoStoredToken};
    {
        auto st = co_await auth.state.lock();
        if (st->tokens) co_return SilentRefreshOutcome{SilentRefresh::Refreshed};
    }
    auto op = auth.request_token_refresh(**stored);
    auth::RefreshOutcome outcome = co_await std::move(op);
    if (auto* failure = std::get_if<auth::RefreshFailure>(&outcome)) {
        if (failure->kind == auth::RefreshFailure::Kind::Permanent) {
            auto rejected = auth.handle_refresh_rejected(failure->detail, user);
            co_await std::move(rejected);
            co_return SilentRefreshOutcome{SilentRefresh::NoStoredToken};
        }
        co_return SilentRefreshOutcome{SilentRefresh::Failed, failure->error};
    }
    auto tokens = auth::tokens_from_response(std::get<auth::TokenResponse>(outcome), auth.clock());
    if (!tokens) co_return SilentRefreshOutcome{SilentRefresh::Failed, tokens.error()};
    auto store = auth.store_refreshed_tokens(std::move(*tokens), user);
    co_await std::move(store);
    if (auto saved = auth::save_last_user(user); !saved) {
        log::warn(auth::kAuthTarget, "failed to refresh last_preferred_username file after silent refresh",
                  {{"error", saved.error().chain()}});
    }
    co_return SilentRefreshOutcome{SilentRefresh::Refreshed};
}

async::Task<Result<Uuid>> run_session_start(shell::App& app, std::shared_ptr<auth::AuthService> auth) {
    auto pair = push::pair_desktop_device(app, auth, pairing_env());
    auto id = co_await std::move(pair);
    if (!id) co_return id.error();
    auto attach = attach_consent_context(app, auth, *id);
    co_await std::move(attach);
    auto ensure = ensure_coordinator_started(app, auth, *id);
    co_await std::move(ensure);
    auto snapshot = snapshot_reconcile(app);
    (void)co_await std::move(snapshot);
    co_return *id;
}

namespace {

// The user from the tokens in memory, when there are any and they still work.
async::Task<std::optional<auth::CurrentUser>> user_from_memory(auth::AuthService& auth) {
    {
        auto st = co_await auth.state.lock();
        if (!st->tokens) co_return std::nullopt;
    }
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

    auto refresh = silent_refresh(auth, user);
    SilentRefreshOutcome outcome = co_await std::move(refresh);
    if (outcome.kind == SilentRefresh::NoStoredToken) {
        log::info(log::kLib, "brak ważnego refresh tokenu — wymagane ponowne logowanie", {{"user", user}});
        co_return std::nullopt;
    }
    if (outcome.kind == SilentRefresh::Failed) {
        log::warn(log::kLib, "silent refresh failed — fresh login required", {{"e", outcome.error.chain()}});
        co_return std::nullopt;
    }
    auto profile = co_await auth::current_user(auth);
    if (profile) co_return std::move(*profile);
    log::warn(log::kLib, "current_user after silent refresh failed", {{"e", profile.error().chain()}});
    co_return std::nullopt;
}

}  // namespace

async::Task<shell::CommandResult> cmd_get_current_user(shell::App& app, shell::json /*args*/) {
    auto auth = app.state<auth::AuthService>();
    if (!auth) co_return missing_state("AuthService");
    auto user = co_await user_from_memory(*auth);
    if (!user) user = co_await user_from_stored_token(*auth);
    if (!user) co_return shell::json(nullptr);
    auto start = run_session_start(app, auth);
    (void)co_await std::move(start);  // a failed pairing still answers with the user
    co_return user_json(*user);
}

async::Task<shell::CommandResult> cmd_start_pkce_login(shell::App& app, shell::json /*args*/) {
    auto auth = app.state<auth::AuthService>();
    if (!auth) co_return missing_state("AuthService");
    auth::OpenBrowser open = [&app](const std::string& url) { return app.opener().open_url(url); };
    auto login = auth::sign_in_with_pkce(*auth, open, login_options());
    auto user = co_await std::move(login);
    if (!user) co_return user.error();
    auto start = run_session_start(app, auth);
    auto paired = co_await std::move(start);
    if (!paired) co_return paired.error();
    co_return user_json(*user);
}

async::Task<shell::CommandResult> cmd_logout(shell::App& app, shell::json /*args*/) {
    auto auth = app.state<auth::AuthService>();
    auto slot = app.state<push::CoordinatorSlot>();
    if (!auth) co_return missing_state("AuthService");
    if (!slot) co_return missing_state("CoordinatorSlot");

    push::set_device_paired(false);
    // Remote control ("logout") and the media room end here, in this order,
    // once they are part of the build.
    {
        auto client = co_await slot->client.lock();
        if (auto taken = std::exchange(*client, nullptr)) {
            auto stop = taken->stop();
            co_await std::move(stop);
        }
    }
    features::set_code_tasks_enabled(false);
    auto end = auth::end_identity_session(*auth);
    co_await std::move(end);
    co_return shell::json(nullptr);
}

}  // namespace tavrin::app
