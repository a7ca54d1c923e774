// What follows every sign-in: the user record for the page, the silent
// sign-in with the stored refresh token, and the session start steps
// (pairing, consent context, push channel, one lesson snapshot).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "auth/auth_service.h"
#include "auth/callback_server.h"
#include "auth/profile.h"
#include "push/client.h"
#include "lib/core/uuid.h"
#include "shell/app.h"

namespace tavrin::app {

// {"id","name","email","tenantId","roles","preferredUsername","subdomain"}.
shell::json user_json(const auth::CurrentUser& user);

// The push channel's address from the platform's base URL.
std::string push_url_from_base(std::string_view base);

async::Task<void> attach_consent_context(shell::App& app, std::shared_ptr<auth::AuthService> auth, Uuid device_id);
async::Task<void> ensure_coordinator_started(shell::App& app, std::shared_ptr<auth::AuthService> auth,
                                             Uuid device_id);

enum class SilentRefresh { Refreshed, NoStoredToken, Failed };
struct SilentRefreshOutcome {
    SilentRefresh kind;
    Error error{""};  // Failed
};
// Under refresh_lock: the stored refresh token of `user` exchanged for tokens.
async::Task<SilentRefreshOutcome> silent_refresh(auth::AuthService& auth, std::string user);

// Pairing then, when it worked, consent context, push channel and snapshot.
// The pairing's result is handed back so the browser sign-in can fail on it.
async::Task<Result<Uuid>> run_session_start(shell::App& app, std::shared_ptr<auth::AuthService> auth);

// Time rules of push clients created from now on (tests shorten them).
void set_push_timings(push::PushTimings timings);

// Waits for the browser callback this long (tests shorten it).
void set_login_callback_options(auth::CallbackOptions options);

async::Task<shell::CommandResult> cmd_get_current_user(shell::App& app, shell::json args);
async::Task<shell::CommandResult> cmd_start_pkce_login(shell::App& app, shell::json args);
async::Task<shell::CommandResult> cmd_logout(shell::App& app, shell::json args);

}  // namespace tavrin::app
