// The whole identity road with real peers: browser sign-in through the
// provider's login form, pairing with the platform, the refresh token in the
// keyring, a "restart" that signs in silently, rotation, and logout.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/platform_doubles.h"
#include "auth/auth_service.h"
#include "lib/http/form.h"
#include "auth/test_app.h"
#include "push/pairing.h"
#include "support/node_peer.h"
#include "support/auth_session.h"
#include "app/commands/commands.h"
#include "app/setup.h"
#include "lib/async/block_on.h"
#include "lib/http/client.h"
#include "platform/credential_store.h"

namespace tavrin::test {
namespace {

const std::string kPeers = TAVRIN_PEERS_DIR;

// Both node processes start in the constructor and stop with the object; a failed start shows as
// port 0, which SetUp checks.
struct Peers {
    NodePeer oidc{kPeers + "/oidc/server.mjs"};
    NodePeer platform{kPeers + "/fake-platform/server.mjs"};
};

// The fake platform's admin endpoints.
std::string admin(const std::string& base, const std::string& path, const std::string& body = "") {
    http::Request req;
    // Only the request list is read with GET. A call with no body to another path, such as the
    // reset, is still a POST.
    req.method = body.empty() && path == "/__admin/requests" ? "GET" : "POST";
    req.url = base + path;
    req.body = body;
    if (!body.empty()) req.headers = {{"Content-Type", "application/json"}};
    auto resp = http::Client().send_blocking(req);
    // A request that got no response gives the same empty string as an empty body, so callers that
    // need the answer must check its content.
    return resp ? resp->body : std::string();
}

// The student's browser (a Playwright helper) completes the sign-in at
// `url`. When the helper fails, the app's pending sign-in is answered with an
// error on its callback, so the test fails now with the helper's output
// instead of waiting out the sign-in's time limit.
Completed browser_completes(const std::string& url, const std::string& user) {
    auto browser = run_program({"node", kPeers + "/oidc/login.mjs", url, user});
    if (browser.status != 0) {
        // The callback address is taken from the authorization URL's own query, because the app
        // chose it for this sign-in. Without a '?' find gives npos, npos + 1 is 0, and the whole
        // string is decoded.
        for (const auto& [name, value] : http::form_decode(url.substr(url.find('?') + 1))) {
            if (name != "redirect_uri") continue;
            http::Request req;
            req.url = value + "?error=login_helper_failed";
            (void)http::Client().send_blocking(req);
        }
    }
    return browser;
}

// The peers are shared by the tests of the suite, while the config directory and the environment
// overrides are made anew for each test. The keyring is the session's real one and outlives both,
// so each test ends with a logout that removes its refresh token.
class SignInE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::filesystem::exists("/usr/bin/chromium") ||
            !node_modules_present(kPeers + "/oidc")) {
            // Leaving `peers` null is the signal for SetUp to skip each test.
            return;
        }
        peers = new Peers();
    }
    static void TearDownTestSuite() {
        delete peers;
        peers = nullptr;
    }
    void SetUp() override {
        if (!peers) GTEST_SKIP() << "needs a D-Bus keyring, /usr/bin/chromium and npm ci in tests/peers";
        ASSERT_NE(peers->oidc.port(), 0) << peers->oidc.error();
        ASSERT_NE(peers->platform.port(), 0) << peers->platform.error();
        // The addresses must be in the environment before a test calls start_app; the ScopedEnv
        // objects are members so that they last through the test body.
        env_idp = std::make_unique<ScopedEnv>("VITE_KEYCLOAK_URL", peers->oidc.url());
        env_api = std::make_unique<ScopedEnv>("VITE_BACKEND_URL", peers->platform.url());
        // The platform peer outlives a test, so its recorded requests and scripted replies are
        // reset here.
        admin(peers->platform.url(), "/__admin/reset");
    }

    // The shell and the program's services over the session keyring.
    struct Started : AppHarness {
        // Stays null when setup_app failed: start_app only uses EXPECT there and still returns the
        // object.
        std::shared_ptr<app::Services> services;
    };

    // A fresh application as after a start of the program.
    std::unique_ptr<Started> start_app() {
        auto h = std::make_unique<Started>();
        // The credential store is the real keyring, which is how a token can outlive one Started
        // and be found by the next.
        auto built = app::setup_app(*h->app, test::platform_doubles(platform::CredentialStore::create().value()));
        EXPECT_TRUE(built.ok());
        if (built) h->services = *built;
        return h;
    }

    std::string browser_sign_in(Started& h) {
        // The command blocks until the browser reaches the callback, so it runs on its own thread
        // while this one finds the URL and plays the browser. `h` is captured by reference and
        // must outlive the future.
        auto login = std::async(std::launch::async, [&h] {
            return async::block_on(app::cmd_start_pkce_login(*h.services, shell::json::object()));
        });
        // The app hands the authorization URL to the system's opener.
        std::string url;
        // At most 3000 rounds of 10 ms, about 30 seconds, for the app to hand over the URL.
        for (int i = 0; i < 3000 && url.empty(); ++i) {
            for (auto& call : h.opener.calls())
                if (call.op == "open_url") url = call.target;
            if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_FALSE(url.empty()) << "the browser was never asked to open";
        auto browser = browser_completes(url, user);
        EXPECT_EQ(browser.status, 0) << browser.out << browser.err;
        EXPECT_NE(browser.out.find("CALLBACK ok"), std::string::npos) << browser.out;
        auto answer = login.get();
        EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().chain());
        return answer.ok() ? answer->dump() : std::string();
    }

    std::optional<std::string> keyring(const std::string& account) {
        // A new store is opened for each look, apart from the one the app holds. A missing entry
        // and a failed read both return nullopt, but the failed read also fails the test.
        auto got = (*platform::CredentialStore::create())->get("app.tavrin.desktop", account);
        EXPECT_TRUE(got.ok());
        return got.ok() ? *got : std::nullopt;
    }

    static Peers* peers;
    TempConfigDir cfg;
    std::unique_ptr<ScopedEnv> env_idp, env_api;
    // The process id keeps this run's keyring account apart from those of other runs. Both tests
    // in one process use the same name.
    const std::string user = "uczen-" + std::to_string(::getpid());
};

Peers* SignInE2E::peers = nullptr;

TEST_F(SignInE2E, SignInRestartRotationAndLogout) {
    const std::string expected_user =
        R"({"id":"sub-)" + user + R"(","name":"Uczeń )" + user + R"(","email":")" + user +
        R"(@example.test","tenantId":"t1","roles":["student"],"preferredUsername":")" + user + R"(","subdomain":"szkola"})";

    // 1. Browser sign-in.
    auto first = start_app();
    EXPECT_EQ(browser_sign_in(*first), expected_user);
    auto rt1 = keyring("refresh_token:" + user);
    ASSERT_TRUE(rt1.has_value());
    EXPECT_EQ(read_file(cfg.path() / "last_user"), user);
    const std::string device_id = read_file(cfg.path() / "device_id");
    ASSERT_TRUE(Uuid::parse(device_id).ok()) << device_id;
    EXPECT_EQ(keyring("device_id"), device_id);
    const std::string seen = admin(peers->platform.url(), "/__admin/requests");
    auto requests = nlohmann::json::parse(seen);
    bool paired = false, me_with_tenant = false;
    for (auto& r : requests) {
        if (r["path"] == "/api/v1/desktop-devices") paired = r["headers"]["x-tavrin-device-id"] == device_id;
        if (r["path"] == "/api/v1/me") me_with_tenant = r["headers"]["x-tavrin-tenant"] == "szkola";
    }
    EXPECT_TRUE(paired) << seen;
    EXPECT_TRUE(me_with_tenant) << seen;

    // 2. A stale access token is refreshed; the refresh token rotates.
    auto auth1 = first->app->state<auth::AuthService>();
    test::AuthSessionPeer::expire_at(*auth1, *auth::unix_now_checked() + 60);
    auto fresh = async::block_on(auth1->get_access_token());
    ASSERT_TRUE(fresh.ok()) << fresh.error().chain();
    auto rt2 = keyring("refresh_token:" + user);
    ASSERT_TRUE(rt2.has_value());
    EXPECT_NE(*rt2, *rt1);

    // 3. Restart: the stored refresh token signs in silently, same device.
    first.reset();
    auto second = start_app();
    auto silent = async::block_on(app::cmd_get_current_user(*second->services, shell::json::object()));
    ASSERT_TRUE(silent.ok());
    EXPECT_EQ(silent->dump(), expected_user);
    EXPECT_EQ(read_file(cfg.path() / "device_id"), device_id);
    auto rt3 = keyring("refresh_token:" + user);
    ASSERT_TRUE(rt3.has_value());
    EXPECT_NE(*rt3, *rt2);

    // 4. A refresh token already used is rejected for good.
    auto auth2 = second->app->state<auth::AuthService>();
    auto reused = async::block_on(auth2->request_token_refresh(*rt1));
    auto* failure = std::get_if<auth::RefreshFailure>(&reused);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->kind, auth::RefreshFailure::Kind::Permanent);
    EXPECT_EQ(failure->detail.rfind("400 Bad Request: ", 0), 0u) << failure->detail;

    // 5. Logout forgets the session and keeps the device.
    ASSERT_TRUE(async::block_on(app::cmd_logout(*second->services, shell::json::object())).ok());
    EXPECT_EQ(keyring("refresh_token:" + user), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(cfg.path() / "last_user"));
    EXPECT_EQ(read_file(cfg.path() / "device_id"), device_id);
    EXPECT_EQ(keyring("device_id"), device_id);
    auto after = async::block_on(app::cmd_get_current_user(*second->services, shell::json::object()));
    EXPECT_TRUE(after->is_null());
}

TEST_F(SignInE2E, PairingRefusedTwiceFailsTheBrowserSignInButKeepsTheSession) {
    auto script = R"({"method":"POST","path":"/api/v1/desktop-devices","replies":[{"status":403},{"status":403}]})";
    // Scripted after SetUp's reset, which would otherwise clear it, and before the app can send
    // its pairing request. Two 403 replies are queued because the refusal must hold for a second
    // attempt too.
    admin(peers->platform.url(), "/__admin/script", script);
    auto h = start_app();
    auto login = std::async(std::launch::async, [&h] {
        return async::block_on(app::cmd_start_pkce_login(*h->services, shell::json::object()));
    });
    std::string url;
    for (int i = 0; i < 3000 && url.empty(); ++i) {
        for (auto& call : h->opener.calls())
            if (call.op == "open_url") url = call.target;
        if (url.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(url.empty());
    auto browser = browser_completes(url, user);
    // The browser's part succeeds even though the command fails: the refusal comes from the
    // platform, not from the provider.
    EXPECT_EQ(browser.status, 0) << browser.out << browser.err;
    auto answer = login.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().text(), "device pairing refused (device_not_paired)");
    // The tokens from the provider survive the refused pairing, so an access token is still to be
    // had.
    EXPECT_TRUE(async::block_on(h->app->state<auth::AuthService>()->get_access_token()).ok());
    // Removes the session this test left, since the keyring account is shared with the other test.
    ASSERT_TRUE(async::block_on(app::cmd_logout(*h->services, shell::json::object())).ok());
}

}  // namespace
}  // namespace tavrin::test
