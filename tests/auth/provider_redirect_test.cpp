// An identity provider that answers with a redirect to another listener: the
// requests whose body holds a token or a code follow none, so nothing of them
// arrives there.
#include <gtest/gtest.h>

#include <thread>

#include "auth/auth_service.h"
#include "auth/login.h"
#include "auth/logout.h"
#include "auth/test_app.h"
#include "support/auth_session.h"
#include "http/test_server.h"
#include "lib/async/block_on.h"

namespace tavrin::auth {
namespace {

using http::testing::SeenRequest;
using http::testing::TestServer;
using platform::fake::MemoryCredentialStore;

// The parameter is a full status line, used both for the provider's answer and for the expected
// error text. Each request is redirected to the same target on a second server that would accept
// it, so a connection there means the redirect was followed.
class RedirectingProvider : public ::testing::TestWithParam<const char*> {
protected:
    RedirectingProvider()
        : elsewhere([](const SeenRequest&) { return TestServer::response("200 OK", "{}"); }),
          provider([this](const SeenRequest& r) {
              return TestServer::response(GetParam(), "", {"Location: " + elsewhere.url(r.target)});
          }) {
        auth = test::make_auth(provider.url(""), store, clock.fn());
    }
    void sign_in() {
        // The token expires at the clock's present time, so the next request for an access token
        // has to refresh.
        test::AuthSessionPeer::seed(*auth, SessionTokens{"old-access", "SECRET-REFRESH", *clock.now}, "jan");
    }

    test::TempConfigDir cfg;
    test::FakeClock clock;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    // Declared before provider, whose handler uses it, so it is built first and destroyed last.
    TestServer elsewhere;
    TestServer provider;
    std::shared_ptr<AuthService> auth;
};

TEST_P(RedirectingProvider, RefreshFollowsNoRedirectAndKeepsTheSession) {
    sign_in();
    auto r = async::block_on(auth->get_access_token());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().chain().find(std::string("redirect not followed (") + GetParam() + ")"), std::string::npos)
        << r.error().chain();
    EXPECT_EQ(provider.requests().size(), 1u);
    EXPECT_EQ(elsewhere.connections(), 0);
    // A redirect is no verdict on the refresh token, so the session is kept, unlike at logout
    // below.
    EXPECT_TRUE(test::AuthSessionPeer::tokens(*auth).has_value());
}

TEST_P(RedirectingProvider, LogoutFollowsNoRedirectAndStillClears) {
    sign_in();
    async::block_on(end_identity_session(*auth));
    ASSERT_EQ(provider.requests().size(), 1u);
    EXPECT_TRUE(provider.requests()[0].target.ends_with("/logout"));
    EXPECT_EQ(elsewhere.connections(), 0);
    EXPECT_FALSE(test::AuthSessionPeer::tokens(*auth).has_value());
}

TEST_P(RedirectingProvider, CodeExchangeFollowsNoRedirect) {
    std::thread browser;
    OpenBrowser open = test::browser_returning("SECRET-CODE", browser);
    auto r = async::block_on(sign_in_with_pkce(*auth, open, CallbackOptions{.deadline = std::chrono::seconds(20)}));
    // Joined before the first ASSERT, which may return early: destroying a thread that is still
    // joinable ends the whole program.
    browser.join();
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().chain().find(std::string("redirect not followed (") + GetParam() + ")"), std::string::npos)
        << r.error().chain();
    EXPECT_EQ(r.error().chain().find("SECRET-CODE"), std::string::npos);
    ASSERT_EQ(provider.requests().size(), 1u);
    // The code did go to the provider itself, so its absence elsewhere means something.
    EXPECT_NE(provider.requests()[0].body.find("code=SECRET-CODE"), std::string::npos);
    EXPECT_EQ(elsewhere.connections(), 0);
}

// 307 and 308 ask for the same method and body again, so following them would hand over the
// secret; 302 and 303 commonly turn a POST into a GET.
INSTANTIATE_TEST_SUITE_P(Statuses, RedirectingProvider,
                         ::testing::Values("302 Found", "303 See Other", "307 Temporary Redirect",
                                           "308 Permanent Redirect"));

}  // namespace
}  // namespace tavrin::auth
