// The browser sign-in: authorization code with PKCE through the system
// browser and the loopback callback, then tokens, profile and session.
#pragma once

#include <functional>
#include <string>

#include "auth/auth_service.h"
#include "auth/callback_server.h"
#include "auth/profile.h"

namespace tavrin::auth {

inline constexpr std::string_view kLoginScope = "openid profile email offline_access";

// Opens a URL with the system's default handler.
using OpenBrowser = std::function<Status(const std::string& url)>;

// The authorization URL of one attempt.
std::string authorization_url(const AuthSettings& settings, const std::string& redirect_uri,
                              const std::string& code_challenge, const std::string& state);

// Everything up to the stored session and "last_user"; a failure reads
// "PKCE login failed: " + the failing step's own message.
async::Task<Result<CurrentUser>> sign_in_with_pkce(AuthService& auth, OpenBrowser open_browser,
                                                   CallbackOptions options = {});

}  // namespace tavrin::auth
