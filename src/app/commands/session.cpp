#include "app/commands/commands.h"
#include "app/session_start.h"
#include "auth/login.h"
#include "platform/opener.h"

namespace tavrin::app {

async::Task<CommandResult> cmd_get_current_user(Services& s, shell::json /*args*/) {
    auto user = co_await signed_in_user(*s.auth);
    if (!user) co_return shell::json(nullptr);
    auto start = run_session_start(s);
    (void)co_await std::move(start);  // a failed pairing still answers with the user
    co_return user_json(*user);
}

async::Task<CommandResult> cmd_start_pkce_login(Services& s, shell::json /*args*/) {
    auth::OpenBrowser open = [&s](const std::string& url) { return s.app.opener().open_url(url); };
    auto login = auth::sign_in_with_pkce(*s.auth, open, s.options.login_callback);
    auto user = co_await std::move(login);
    if (!user) co_return user.error();
    auto start = run_session_start(s);
    auto paired = co_await std::move(start);
    if (!paired) co_return paired.error();
    co_return user_json(*user);
}

async::Task<CommandResult> cmd_logout(Services& s, shell::json /*args*/) {
    auto end = s.end_signed_in_session();
    co_await std::move(end);
    co_return shell::json(nullptr);
}

}  // namespace tavrin::app
