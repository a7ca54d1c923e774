#include <future>

#include <gtest/gtest.h>

#include "auth/auth_service.h"
#include "auth/logout.h"
#include "auth/test_app.h"
#include "http/test_server.h"
#include "lib/async/block_on.h"

namespace tavrin::auth {
namespace {

using http::testing::SeenRequest;
using http::testing::TestServer;
using platform::fake::MemoryCredentialStore;
const std::string kService(kKeychainService);

std::string token_body(const std::string& access, const std::string& refresh, int expires_in = 300) {
    return R"({"access_token":")" + access + R"(","expires_in":)" + std::to_string(expires_in) +
           R"(,"refresh_token":")" + refresh + R"("})";
}

class TokenServiceTest : public ::testing::Test {
protected:
    void start(TestServer::Responder responder) {
        server = std::make_unique<TestServer>(std::move(responder));
        auth = test::make_auth(server->url(""), store, clock.fn());
        auth->attach(*harness.app, *harness.app);
    }
    void SetUp() override {
        harness.app->listen("auth:reauth_required", [this](const shell::json& p) { reauth.push_back(p.dump()); });
    }
    void sign_in(std::int64_t seconds_left, std::optional<std::string> user = "jan") {
        auto st = async::block_on(auth->state.lock());
        st->tokens = SessionTokens{"old-access", "old-refresh", *clock.now + seconds_left};
        st->username = user;
    }
    std::optional<SessionTokens> tokens() { return (*async::block_on(auth->state.lock())).tokens; }
    std::size_t token_requests() {
        std::size_t n = 0;
        for (auto& r : server->requests()) n += r.target.ends_with("/token");
        return n;
    }

    test::AppHarness harness;
    test::FakeClock clock;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::unique_ptr<TestServer> server;
    std::shared_ptr<AuthService> auth;
    std::vector<std::string> reauth;
};

TEST_F(TokenServiceTest, RefreshesOnlyWithSixtySecondsOrLessLeft) {
    start([](const SeenRequest&) { return TestServer::response("200 OK", token_body("new-access", "new-refresh")); });
    sign_in(61);
    EXPECT_EQ(*async::block_on(auth->get_access_token()), "old-access");
    EXPECT_EQ(token_requests(), 0u);
    sign_in(60);
    EXPECT_EQ(*async::block_on(auth->get_access_token()), "new-access");
    ASSERT_EQ(token_requests(), 1u);
    auto req = server->requests().back();
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.target, "/realms/tavrin/protocol/openid-connect/token");
    EXPECT_EQ(req.body, "grant_type=refresh_token&refresh_token=old-refresh&client_id=tavrin-desktop");
    for (auto& [name, value] : req.headers) EXPECT_NE(name, "Authorization");
    EXPECT_EQ(tokens()->expires_at, *clock.now + 300);
    EXPECT_EQ(store->peek(kService, "refresh_token:jan"), "new-refresh");
}

TEST_F(TokenServiceTest, ConcurrentStaleCallersShareOneRefresh) {
    std::promise<void> release;
    auto released = release.get_future().share();
    start([released](const SeenRequest&) {
        released.wait();
        return TestServer::response("200 OK", token_body("new-access", "new-refresh"));
    });
    sign_in(10);
    auto a = std::async(std::launch::async, [&] { return async::block_on(auth->get_access_token()); });
    while (token_requests() == 0) std::this_thread::yield();
    auto b = std::async(std::launch::async, [&] { return async::block_on(auth->get_access_token()); });
    while (auth->refresh_lock.waiting() == 0) std::this_thread::yield();
    release.set_value();
    EXPECT_EQ(*a.get(), "new-access");
    EXPECT_EQ(*b.get(), "new-access");
    EXPECT_EQ(token_requests(), 1u);
}

TEST_F(TokenServiceTest, RefreshFailureTable) {
    struct Case {
        const char* name;
        std::string reply;
        std::string error;
        bool session_kept;
    } cases[] = {
        {"400 invalid_token", TestServer::response("400 Bad Request", R"({"error":"invalid_token"})"),
         "sesja wygasła — wymagane ponowne logowanie", false},
        {"400 invalid_grant", TestServer::response("400 Whatever", R"({"error":"invalid_grant"})"),
         "sesja wygasła — wymagane ponowne logowanie", false},
        {"401", TestServer::response("401 Unauthorized", ""), "sesja wygasła — wymagane ponowne logowanie", false},
        {"400 other", TestServer::response("400 Nope", R"({"error":"slow_down"})"),
         R"(refresh endpoint returned 400 Bad Request: {"error":"slow_down"})", true},
        {"599 unknown", TestServer::response("599 X", "x"), "refresh endpoint returned 599 <unknown status code>: x",
         true},
        {"500 long body", TestServer::response("500 Internal Server Error", std::string(255, 'a') + "\u017c" + std::string(800, 'b')),
         "refresh endpoint returned 500 Internal Server Error: " + std::string(255, 'a') + "…", true},
        {"no refresh token", TestServer::response("200 OK", R"({"access_token":"n","expires_in":300})"),
         "token response missing refresh_token", true},
        {"fractional expiry", TestServer::response("200 OK", R"({"access_token":"n","expires_in":300.0,"refresh_token":"r"})"),
         "failed to parse refresh", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        reauth.clear();
        harness.ws.clear_records();
        std::string reply = c.reply;
        start([reply](const SeenRequest&) { return reply; });
        ASSERT_TRUE(store->set(kService, "refresh_token:jan", "old-refresh").ok());
        sign_in(0);
        auto r = async::block_on(auth->get_access_token());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().text(), c.error);
        EXPECT_EQ(tokens().has_value(), c.session_kept);
        EXPECT_EQ(store->peek(kService, "refresh_token:jan").has_value(), c.session_kept);
        harness.ws.run_posted();
        if (c.session_kept) {
            EXPECT_TRUE(reauth.empty());
        } else {
            EXPECT_EQ(reauth, std::vector<std::string>{"\"session_expired\""});
            const auto& main = harness.ws.windows().at("main");
            EXPECT_TRUE(main.shown && main.unminimized && main.focused);
            EXPECT_EQ(async::block_on(auth->get_access_token()).error().text(), "not authenticated");
            EXPECT_EQ((*async::block_on(auth->state.lock())).username, "jan") << "the user name stays";
        }
    }
}

TEST_F(TokenServiceTest, UnreachableProviderKeepsTheSession) {
    start([](const SeenRequest&) { return std::optional<std::string>(); });
    auth = std::make_shared<AuthService>(AuthSettings{"http://127.0.0.1:1", "tavrin", "tavrin-desktop"}, http::Client(),
                                         store, clock.fn());
    sign_in(0);
    EXPECT_EQ(async::block_on(auth->get_access_token()).error().text(), "refresh request failed");
    EXPECT_TRUE(tokens().has_value());
}

TEST_F(TokenServiceTest, WithoutUserNameNothingIsWrittenToTheStore) {
    start([](const SeenRequest&) { return TestServer::response("200 OK", token_body("n", "r")); });
    sign_in(0, std::nullopt);
    EXPECT_EQ(*async::block_on(auth->get_access_token()), "n");
    EXPECT_EQ(store->size(), 0u);
}

TEST_F(TokenServiceTest, StoreWriteFailureKeepsTokensInMemory) {
    start([](const SeenRequest&) { return TestServer::response("200 OK", token_body("n", "r")); });
    store->fail_set("keyring locked");
    sign_in(0);
    EXPECT_EQ(*async::block_on(auth->get_access_token()), "n");
    EXPECT_EQ(tokens()->refresh_token, "r");
}

TEST_F(TokenServiceTest, RefreshFinishingAfterLogoutStoresNothing) {
    std::promise<void> release;
    auto released = release.get_future().share();
    start([released](const SeenRequest& r) -> std::optional<std::string> {
        if (r.target.ends_with("/logout")) return TestServer::response("204 No Content", "");
        released.wait();
        return TestServer::response("200 OK", token_body("late-access", "late-refresh"));
    });
    ASSERT_TRUE(store->set(kService, "refresh_token:jan", "old-refresh").ok());
    sign_in(0);
    auto refresh = std::async(std::launch::async, [&] { return async::block_on(auth->get_access_token()); });
    while (token_requests() == 0) std::this_thread::yield();
    async::block_on(end_identity_session(*auth));
    release.set_value();
    EXPECT_FALSE(refresh.get().ok());
    EXPECT_FALSE(tokens().has_value());
    EXPECT_EQ(store->peek(kService, "refresh_token:jan"), std::nullopt);
}

}  // namespace
}  // namespace tavrin::auth
