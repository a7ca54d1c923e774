#include "auth/logout.h"

#include "lib/http/form.h"
#include "auth/identity_files.h"
#include "lib/log/log.h"

namespace tavrin::auth {

async::Task<void> end_identity_session(AuthService& auth) {
    // A refresh still in flight belongs to the session being ended: it must
    // neither restore tokens nor rewrite or delete the stored refresh token,
    // nor announce an expiry.
    auto ending = auth.end_epoch();
    auto [refresh_token, username] = co_await std::move(ending);

    if (refresh_token) {
        http::Request req;
        req.method = "POST";
        req.url = auth.settings().endpoint("/logout");
        req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
        req.body = http::form_encode({{"client_id", auth.settings().client_id}, {"refresh_token", *refresh_token}});
        // The body holds a secret: a redirect would hand it to wherever it points.
        req.redirects = http::Redirects::refuse;
        auto op = auth.http().send(std::move(req));
        auto resp = co_await std::move(op);
        if (!resp) {
            log::warn(kAuthTarget, "keycloak logout endpoint failed; clearing local state anyway",
                      {{"err", resp.error().chain()}});
        }
    }

    if (username) {
        if (auto d = delete_refresh_token_entry(auth.store(), *username); !d) {
            log::warn(kAuthTarget,
                      "usunięcie refresh tokenu z Keychaina nieudane — stan i tak czyszczę; wpis zostaje osierocony "
                      "w pęku kluczy",
                      {{"error", d.error().chain()}});
        }
    }

    if (auto removed = remove_last_user(); !removed) {
        log::warn(kAuthTarget, "failed to clear last_preferred_username file on logout",
                  {{"error", removed.error().chain()}});
    }

    auto clear = auth.clear_session();
    co_await std::move(clear);
}

}  // namespace tavrin::auth
