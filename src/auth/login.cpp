/*
 * Runs one browser sign-in from the authorization URL to the stored session. sign_in_with_pkce
 * calls obtain_session, which opens the listener and the browser, waits for the code, trades it
 * for tokens and loads the profile. One PkceChallenge ties an attempt together: its challenge and
 * state go out in the URL, the listener checks for that state, and the verifier goes only to the
 * token endpoint. Tokens are handed to the service for storage only once the profile has loaded
 * too, so a failed attempt stores none.
 */
#include "auth/login.h"

#include "lib/http/form.h"
#include "auth/identity_files.h"
#include "auth/pkce.h"
#include "auth/provider_error.h"
#include "lib/log/log.h"

namespace tavrin::auth {
namespace {

// Steps that can fail before the session is stored; their error is wrapped once.
async::Task<Result<TokenResponse>> exchange_code(AuthService& auth, std::string code, std::string redirect_uri,
                                                 std::string verifier) {
    http::Request req;
    req.method = "POST";
    req.url = auth.settings().endpoint("/token");
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    // The provider matches redirect_uri against the one in the authorization request and hashes
    // code_verifier to compare it with the earlier challenge, so both must come from the same
    // attempt as the code.
    req.body = http::form_encode({{"grant_type", "authorization_code"},
                            {"code", code},
                            {"redirect_uri", redirect_uri},
                            {"client_id", auth.settings().client_id},
                            {"code_verifier", verifier}});
    // The body holds a secret: a redirect would hand it to wherever it points.
    req.redirects = http::Redirects::refuse;
    auto op = auth.http().send(std::move(req));
    auto resp = co_await std::move(op);
    if (!resp) co_return Error("token endpoint request failed", resp.error());
    if (!resp->is_success()) {
        // Shown to the student under the sign-in button; the answer may quote
        // the code or the verifier it was sent.
        const std::string_view secrets[] = {code, verifier};
        co_return Error("token endpoint returned " + canonical_status_line(resp->status) + ": " +
                        shown_provider_body(resp->body, secrets, 256));
    }
    auto read = read_token_response(std::move(*resp));
    auto decoded = co_await std::move(read);
    if (!decoded) co_return Error("failed to parse token response", decoded.error());
    co_return std::move(*decoded);
}

// Carries tokens and profile together, so the caller gets both or an error.
struct Obtained {
    SessionTokens tokens;
    CurrentUser user;
};

async::Task<Result<Obtained>> obtain_session(AuthService& auth, OpenBrowser open_browser, CallbackOptions options) {
    PkceChallenge pkce = make_pkce_challenge();
    auto listener = CallbackListener::bind();
    if (!listener) co_return listener.error();
    const std::string redirect_uri =
        "http://127.0.0.1:" + std::to_string((*listener)->port()) + std::string(kCallbackPath);
    const std::string url = authorization_url(auth.settings(), redirect_uri, pkce.code_challenge, pkce.state);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // It keeps a misconfigured endpoint with another scheme, or none, from reaching the system's
    // default handler.
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
        co_return Error("auth endpoint must be valid URL");
    }

    log::info(kAuthTarget, "starting PKCE flow", {{"redirect_uri", redirect_uri}});
    log::info(log::kLib, "opening system browser for PKCE");
    if (auto opened = open_browser(url); !opened) {
        co_return Error("failed to open system browser", Error("shell.open failed: " + opened.error().text()));
    }

    auto wait = (*listener)->wait_for_code(pkce.state, options);
    auto code = co_await std::move(wait);
    // The listener has done its work whether or not a code came, so it is freed before the slower
    // network steps.
    listener->reset();
    if (!code) co_return code.error();
    log::debug(kAuthTarget, "received OAuth callback");

    auto exchange = exchange_code(auth, std::move(*code), redirect_uri, pkce.code_verifier);
    auto response = co_await std::move(exchange);
    if (!response) co_return response.error();
    auto tokens = tokens_from_response(*response, auth.clock());
    if (!tokens) co_return tokens.error();
    // The new token is passed directly, since the service has not stored it yet.
    auto fetch = fetch_user_profile(auth, tokens->access_token);
    auto user = co_await std::move(fetch);
    if (!user) co_return user.error();
    co_return Obtained{std::move(*tokens), std::move(*user)};
}

}  // namespace

// Only the challenge appears here; the verifier must stay out of a URL that the browser sees. Form
// encoding escapes the values, so the redirect address can sit inside the query.
std::string authorization_url(const AuthSettings& settings, const std::string& redirect_uri,
                              const std::string& code_challenge, const std::string& state) {
    return settings.endpoint("/auth") + "?" +
           http::form_encode({{"response_type", "code"},
                        {"client_id", settings.client_id},
                        {"redirect_uri", redirect_uri},
                        {"scope", std::string(kLoginScope)},
                        {"code_challenge", code_challenge},
                        {"code_challenge_method", "S256"},
                        {"state", state}});
}

// The task keeps a reference to auth across its suspensions, so the service must outlive it.
async::Task<Result<CurrentUser>> sign_in_with_pkce(AuthService& auth, OpenBrowser open_browser,
                                                   CallbackOptions options) {
    auto op = obtain_session(auth, std::move(open_browser), options);
    auto obtained = co_await std::move(op);
    // Only the failing step's own message goes to the page.
    if (!obtained) co_return Error("PKCE login failed: " + obtained.error().text(), obtained.error());

    const std::string username = obtained->user.preferred_username;
    auto store = auth.store_refreshed_tokens(std::move(obtained->tokens), username);
    co_await std::move(store);
    // The session is already stored at this point, so a failed write is logged and the sign-in
    // still succeeds.
    if (auto saved = save_last_user(username); !saved) {
        log::warn(kAuthTarget,
                  "failed to persist last_preferred_username; silent refresh after restart will require fresh login",
                  {{"error", saved.error().chain()}});
    }
    log::info(kAuthTarget, "PKCE flow complete", {{"user", username}});
    co_return std::move(obtained->user);
}

}  // namespace tavrin::auth
