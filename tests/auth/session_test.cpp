/*
 * Runs the commands for the current user, logout and device info against services built by the
 * program's own setup, on platform doubles. One loopback server answers for both the identity
 * provider and the backend and records what it is asked. A test prepares last_user, the stored
 * refresh token or the replies in peers, calls a command, and then compares its JSON, the requests
 * seen, and what is left in files, store and services. Sign-in needs both last_user and the token
 * entry for that user, so most set-ups write the two together.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/platform_doubles.h"
#include "auth/identity_files.h"
#include "auth/test_app.h"
#include "support/auth_session.h"
#include "http/test_server.h"
#include "app/commands/commands.h"
#include "app/device_info.h"
#include "app/setup.h"
#include "app/session_start.h"
#include "lib/async/block_on.h"

namespace tavrin::app {
namespace {

using http::testing::SeenRequest;
using http::testing::TestServer;
using platform::fake::MemoryCredentialStore;
const std::string kService(auth::kKeychainService);
constexpr const char* kDevice = "22222222-2222-4222-8222-222222222222";

// One loopback server playing both the identity provider and the platform.
struct Peers {
    // The refresh token differs from the "rt1" the tests store, so a rotated token can be told
    // from the old one.
    std::string token_reply = R"({"access_token":"acc2","expires_in":300,"refresh_token":"rt2"})";
    std::string userinfo_reply = R"({"sub":"u1","preferred_username":"jan","name":"Jan K","email":"j@x"})";
    std::string me_reply = R"({"user":{"features":["CODE_TASKS"]}})";
    // Any value but 200 is answered as 400 with invalid_grant, whatever the number.
    int token_status = 200;
    bool logout_reachable = true;
};

class SessionTest : public ::testing::Test {
protected:
    SessionTest() {
        // The handler reads peers anew for each request, so a test can change a reply between two
        // calls.
        server = std::make_unique<TestServer>([this](const SeenRequest& r) -> std::optional<std::string> {
            // Provider requests are matched by their ending because a realm path comes first, as
            // in /realms/tavrin/protocol/openid-connect/logout; the backend's paths are compared
            // whole.
            if (r.target.ends_with("/token")) {
                return TestServer::response(peers.token_status == 200 ? "200 OK" : "400 Bad Request",
                                            peers.token_status == 200 ? peers.token_reply : R"({"error":"invalid_grant"})");
            }
            if (r.target.ends_with("/userinfo")) return TestServer::response("200 OK", peers.userinfo_reply);
            if (r.target.ends_with("/logout")) return TestServer::response("204 No Content", "");
            if (r.target == "/api/v1/me") return TestServer::response("200 OK", peers.me_reply);
            if (r.target == "/api/v1/desktop-devices") {
                return TestServer::response("201 Created", std::string(R"({"id":")") + kDevice +
                                                                R"(","userId":"33333333-3333-4333-8333-333333333333","platform":"linux"})");
            }
            return TestServer::response("404 Not Found", "");
        });
        // Kept for the life of the fixture, since backend requests are made long after setup.
        backend = std::make_unique<test::ScopedEnv>("VITE_BACKEND_URL", server->url(""));
        start(server->url(""));
    }
    // The body runs before any member is destroyed, so harness, services and server are all still
    // there during the wait.
    ~SessionTest() override {
        // Logout's "consent:revoked" starts tasks that reach the shell (the
        // overlays' hide): they end before the harness goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // The program's services over the harness's shell, signed out, with the
    // identity provider at `idp`.
    void start(const std::string& idp) {
        // Gone again when start() returns, so the services have to take the provider's address
        // during setup. A second start() can therefore point new services at another provider.
        test::ScopedEnv provider("VITE_KEYCLOAK_URL", idp);
        harness = std::make_unique<test::AppHarness>();
        services = *setup_app(*harness->app, test::platform_doubles(store));
        auth = services->auth;
        harness->app->listen("auth:reauth_required", [this](const shell::json& p) { reauth.push_back(p.dump()); });
    }

    using AsyncCommand = async::Task<shell::CommandResult> (*)(Services&, shell::json);
    // Passes an empty object, which suits the commands without arguments; cmd_set_device_name is
    // run directly instead.
    shell::CommandResult call(AsyncCommand cmd) { return async::block_on(cmd(*services, shell::json::object())); }
    // Counts over the server's whole life and is never reset, so a test with several calls
    // compares totals or takes the difference.
    std::size_t hits(const std::string& suffix) {
        std::size_t n = 0;
        for (auto& r : server->requests()) n += r.target.ends_with(suffix);
        return n;
    }
    test::TempConfigDir cfg;
    std::unique_ptr<test::AppHarness> harness;
    std::shared_ptr<Services> services;
    Peers peers;
    std::unique_ptr<TestServer> server;
    std::unique_ptr<test::ScopedEnv> backend;
    std::shared_ptr<MemoryCredentialStore> store = std::make_shared<MemoryCredentialStore>();
    std::shared_ptr<auth::AuthService> auth;
    std::vector<std::string> reauth;
};

TEST_F(SessionTest, FirstStartWithoutLastUserAnswersNull) {
    auto r = call(&cmd_get_current_user);
    ASSERT_TRUE(r.ok());
    // Nobody signed in is a successful null, not an error, and is found out without any request.
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(SessionTest, SilentSignInWithStoredTokenRunsTheSessionStart) {
    cfg.write("last_user", "  jan\n");
    ASSERT_TRUE(store->set(kService, "refresh_token:jan", "rt1").ok());
    auto r = call(&cmd_get_current_user);
    ASSERT_TRUE(r.ok()) << r.error().text();
    // What userinfo leaves out is filled in: tenantId becomes "", roles an empty list and
    // subdomain null. Comparing the dump also fixes the order of the members.
    EXPECT_EQ(r->dump(),
              R"({"id":"u1","name":"Jan K","email":"j@x","tenantId":"","roles":[],"preferredUsername":"jan","subdomain":null})");
    auto token_req = server->requests().at(0);
    EXPECT_EQ(token_req.body, "grant_type=refresh_token&refresh_token=rt1&client_id=tavrin-desktop");
    EXPECT_EQ(store->peek(kService, "refresh_token:jan"), "rt2") << "the rotated token is stored";
    // The file held "  jan\n" and now holds the bare name, so the sign-in has written it again.
    EXPECT_EQ(cfg.read("last_user"), "jan");
    // From here on the effects of the session start are checked: the device is paired, the feature
    // list is fetched and the answered id is held.
    EXPECT_EQ(hits("/desktop-devices"), 1u);
    EXPECT_TRUE(services->device_ids->paired.load());
    EXPECT_TRUE(auth->feature_flags().code_tasks());
    EXPECT_EQ((*async::block_on(harness->app->state<push::DeviceIdState>()->id.lock()))->to_string(), kDevice);

    // Again with the tokens in memory: no refresh, pairing not repeated.
    auto again = call(&cmd_get_current_user);
    EXPECT_EQ(again->at("preferredUsername"), "jan");
    EXPECT_EQ(hits("/token"), 1u);
    EXPECT_EQ(hits("/desktop-devices"), 1u);
}

TEST_F(SessionTest, NullAnswersTable) {
    // The rows fail one step later each time. A blank name stops before the token is used, so the
    // entry stays; a missing token stops before the provider is asked; only the provider's refusal
    // deletes the entry and sends the event.
    struct Case {
        const char* name;
        std::optional<std::string> last_user;
        std::optional<std::string> stored;
        int token_status;
        std::size_t token_requests;
        bool entry_after;
        bool reauth_sent;
    } cases[] = {
        {"blank last_user", "  \n", "rt1", 200, 0, true, false},
        {"no stored token", "jan", std::nullopt, 200, 0, false, false},
        {"permanent rejection", "jan", "rt1", 400, 1, false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one fixture, so events and the token entry of the row before are cleared
        // first; last_user is overwritten by each row.
        reauth.clear();
        (void)store->remove(kService, "refresh_token:jan");
        if (c.last_user) cfg.write("last_user", *c.last_user);
        if (c.stored) {
            ASSERT_TRUE(store->set(kService, "refresh_token:jan", *c.stored).ok());
        }
        peers.token_status = c.token_status;
        // Earlier rows may have added to the total, so only the difference counts.
        const auto before = hits("/token");
        auto r = call(&cmd_get_current_user);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r->is_null());
        EXPECT_EQ(hits("/token") - before, c.token_requests);
        EXPECT_EQ(store->peek(kService, "refresh_token:jan").has_value(), c.entry_after);
        EXPECT_EQ(!reauth.empty(), c.reauth_sent);
        EXPECT_TRUE(cfg.exists("last_user")) << "a rejection keeps last_user";
    }
}

TEST_F(SessionTest, StoreReadFailureAnswersNull) {
    cfg.write("last_user", "jan");
    // A store that cannot be read is treated like one without a token: null for the caller and no
    // request.
    store->fail_get("no secret service");
    auto r = call(&cmd_get_current_user);
    EXPECT_TRUE(r->is_null());
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(SessionTest, LogoutClearsTheSessionButKeepsTheDevice) {
    cfg.write("last_user", "jan");
    ASSERT_TRUE(store->set(kService, "refresh_token:jan", "rt1").ok());
    // Signs in for real, which swaps rt1 for rt2 in the session and in the store.
    ASSERT_FALSE(call(&cmd_get_current_user)->is_null());
    ASSERT_TRUE(auth->feature_flags().code_tasks());

    auto out = call(&cmd_logout);
    ASSERT_TRUE(out.ok());
    EXPECT_TRUE(out->is_null());
    auto logout_req = server->requests().back();
    EXPECT_EQ(logout_req.target, "/realms/tavrin/protocol/openid-connect/logout");
    // The token ended at the provider is the rotated rt2, not the rt1 the test began with.
    EXPECT_EQ(logout_req.body, "client_id=tavrin-desktop&refresh_token=rt2");
    EXPECT_EQ(store->peek(kService, "refresh_token:jan"), std::nullopt);
    EXPECT_FALSE(cfg.exists("last_user"));
    // The device id outlives the user in both file and store. Only the paired flag is lowered, so
    // a later sign-in can pair again and propose the same id.
    EXPECT_EQ(cfg.read("device_id"), kDevice);
    EXPECT_EQ(store->peek(kService, "device_id"), kDevice);
    EXPECT_FALSE(services->device_ids->paired.load());
    EXPECT_FALSE(auth->feature_flags().code_tasks());
    EXPECT_EQ(async::block_on(auth->get_access_token()).error().text(), "not authenticated");

    // A second logout: no provider request, no error.
    const auto requests = server->requests().size();
    EXPECT_TRUE(call(&cmd_logout).ok());
    EXPECT_EQ(server->requests().size(), requests);
}

TEST_F(SessionTest, LogoutWithUnreachableProviderStillClears) {
    test::AuthSessionPeer::seed(*auth, auth::SessionTokens{"a", "r", INT64_MAX}, "jan");
    // Replaces harness, services and auth by ones whose provider address refuses connections.
    // Seeding has to come after it, since the new auth starts signed out.
    start("http://127.0.0.1:1");
    auto dead = auth;
    test::AuthSessionPeer::seed(*dead, auth::SessionTokens{"a", "r", INT64_MAX}, "jan");
    ASSERT_TRUE(store->set(kService, "refresh_token:jan", "r").ok());
    cfg.write("last_user", "jan");
    EXPECT_TRUE(call(&cmd_logout).ok());
    EXPECT_EQ(store->peek(kService, "refresh_token:jan"), std::nullopt);
    EXPECT_FALSE(cfg.exists("last_user"));
    // The provider was never told, yet the tokens are gone from memory as well as from the store.
    EXPECT_FALSE(test::AuthSessionPeer::tokens(*dead));
}

TEST_F(SessionTest, DeviceInfoAndName) {
    auto info = call(&cmd_get_device_info);
    ASSERT_TRUE(info.ok());
    EXPECT_TRUE(info->at("deviceId").is_null());
    EXPECT_EQ(info->at("platform"), "linux");
    EXPECT_EQ(info->at("appVersion"), "0.2.0");
    // The name depends on the machine running the test, so it is compared with the same function
    // and not with a fixed text.
    EXPECT_EQ(info->at("deviceName"), device_name());
    // An empty name is accepted, while a number or a missing member is refused: the argument has
    // to be there and be a string.
    auto set = async::block_on(cmd_set_device_name(*services, shell::json{{"name", ""}}));
    ASSERT_TRUE(set.ok());
    EXPECT_TRUE(set->is_null());
    EXPECT_FALSE(async::block_on(cmd_set_device_name(*services, shell::json{{"name", 5}})).ok());
    EXPECT_FALSE(async::block_on(cmd_set_device_name(*services, shell::json::object())).ok());
    {
        // The braces release the lock before the next command reads the id; if it were still held,
        // block_on could wait for ever.
        auto id = async::block_on(harness->app->state<push::DeviceIdState>()->id.lock());
        *id = *Uuid::parse(kDevice);
    }
    // Dumping the name as JSON quotes and escapes it, so the expected text holds for any host
    // name.
    EXPECT_EQ(call(&cmd_get_device_info)->dump(),
              std::string(R"({"deviceId":")") + kDevice + R"(","deviceName":)" + shell::json(device_name()).dump() +
                  R"(,"platform":"linux","appVersion":"0.2.0"})");
}

}  // namespace
}  // namespace tavrin::app
