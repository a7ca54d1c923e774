// The student's road through the real program: its main window page, the
// "Zaloguj się" button opening the sign-in address in the desktop's default
// browser (a stub), Chromium on the provider's login form, a restart that
// signs in silently, and "Wyloguj". Needs an X display (the CI's Xvfb), a
// D-Bus keyring, Debian's Chromium and the node peers.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "support/node_peer.h"
#include "support/running_app.h"
#include "support/stub_browser.h"
#include "platform/credential_store.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
const std::string kPeers = TAVRIN_PEERS_DIR;

TEST(PageSignIn, LoginButtonBrowserRestartAndLogout) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !fs::exists("/usr/bin/chromium") ||
        !node_modules_present(kPeers + "/oidc")) {
        GTEST_SKIP() << "needs a D-Bus keyring, /usr/bin/chromium and npm ci in tests/peers";
    }
    NodePeer oidc(kPeers + "/oidc/server.mjs");
    NodePeer platform(kPeers + "/fake-platform/server.mjs");
    ASSERT_NE(oidc.port(), 0) << oidc.error();
    ASSERT_NE(platform.port(), 0) << platform.error();

    const fs::path scratch = fs::temp_directory_path() / ("tavrin-page-e2e-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch / "run");
    fs::permissions(scratch / "run", fs::perms::owner_all);
    const fs::path cfg = scratch / "cfg";
    // The app opens the sign-in page through the desktop's default browser: the stub.
    const StubBrowser stub_browser(scratch, scratch / "home");
    ASSERT_EQ(stub_browser.error(), "");
    std::map<std::string, std::string> env{
        {"HOME", (scratch / "home").string()},
        {"XDG_RUNTIME_DIR", (scratch / "run").string()},
        {"TAVRIN_DESKTOP_CONFIG_DIR", cfg.string()},
        {"VITE_KEYCLOAK_URL", oidc.url()},
        {"VITE_BACKEND_URL", platform.url()},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
    };
    env.merge(stub_browser.env());
    env.merge(tavrin::test::loopback_only_environment());
    const std::string user = "page-" + std::to_string(::getpid());
    std::shared_ptr<platform::CredentialStore> store = platform::CredentialStore::create().value();
    auto stored_token = [&] { return *store->get("app.tavrin.desktop", "refresh_token:" + user); };

    std::string device_id, first_token;
    {
        RunningApp app(TAVRIN_DESKTOP_EXE, scratch, env);
        ASSERT_FALSE(app.window().empty()) << read_file(scratch / "app.out");
        // The page asks get_current_user first; the button shows once it answered null.
        ASSERT_TRUE(eventually([&] { return app.page_text().find("Zaloguj się") != std::string::npos; }))
            << "the signed-out view never showed";
        const std::string url = stub_browser.first_url_after([&] { app.click(kLoginX, kLoginY); });
        ASSERT_NE(url, "") << "pressing \"Zaloguj się\" never opened the browser";
        auto browser = run_program({"node", kPeers + "/oidc/login.mjs", url, user});
        ASSERT_EQ(browser.status, 0) << browser.out;
        ASSERT_TRUE(eventually([&] { return fs::exists(cfg / "device_id") && stored_token().has_value(); }));
        EXPECT_EQ(read_file(cfg / "last_user"), user);
        device_id = read_file(cfg / "device_id");
        first_token = *stored_token();
        EXPECT_NE(read_file(scratch / "app.out").find("PKCE flow complete"), std::string::npos);
    }
    {
        // Restart: the page's get_current_user signs in silently with the stored
        // token, which rotates; the device keeps its id.
        RunningApp app(TAVRIN_DESKTOP_EXE, scratch, env);
        ASSERT_FALSE(app.window().empty());
        ASSERT_TRUE(eventually([&] { return stored_token().value_or(first_token) != first_token; }))
            << "no silent sign-in after the restart";
        EXPECT_EQ(read_file(cfg / "device_id"), device_id);
        // The page re-renders signed in at its own pace: press again each second until it took.
        int polls = 0;
        EXPECT_TRUE(eventually([&] {
            if (stored_token().has_value() && polls++ % 20 == 0) app.click(kLogoutX, kLogoutY);
            return !stored_token().has_value() && !fs::exists(cfg / "last_user");
        })) << "\"Wyloguj\" did not clear the session";
        EXPECT_EQ(read_file(cfg / "device_id"), device_id);
        EXPECT_EQ(*store->get("app.tavrin.desktop", "device_id"), device_id);
    }
    fs::remove_all(scratch);
}

}  // namespace
}  // namespace tavrin::test
