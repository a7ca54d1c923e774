#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "support/node_peer.h"
#include "platform/credential_store.h"

namespace tavrin::test {
namespace {

// The session keyring is there only inside the test runner's D-Bus session.
bool keyring_available() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

TEST(CredentialStore, EntrySurvivesAProcessRestart) {
    if (!keyring_available()) GTEST_SKIP() << "needs a D-Bus session with an unlocked keyring";
    const std::string account = "refresh_token:restart-" + std::to_string(::getpid());
    const std::string helper = TAVRIN_STORE_HELPER;
    ASSERT_EQ(run_program({helper, "set", "app.tavrin.desktop", account, "sekret-1"}).status, 0);
    auto got = run_program({helper, "get", "app.tavrin.desktop", account});
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.out, "sekret-1");
    // Replaced, not duplicated.
    ASSERT_EQ(run_program({helper, "set", "app.tavrin.desktop", account, "sekret-2"}).status, 0);
    EXPECT_EQ(run_program({helper, "get", "app.tavrin.desktop", account}).out, "sekret-2");
    // Another service with the same account is another entry.
    EXPECT_EQ(run_program({helper, "get", "app.other", account}).status, 3);
    ASSERT_EQ(run_program({helper, "delete", "app.tavrin.desktop", account}).status, 0);
    EXPECT_EQ(run_program({helper, "get", "app.tavrin.desktop", account}).status, 3);
    EXPECT_EQ(run_program({helper, "delete", "app.tavrin.desktop", account}).status, 0) << "missing counts as deleted";
}

TEST(CredentialStore, InProcessMissingEntryIsNoneNotAnError) {
    if (!keyring_available()) GTEST_SKIP() << "needs a D-Bus session with an unlocked keyring";
    std::shared_ptr<platform::CredentialStore> store = platform::CredentialStore::create().value();
    auto got = store->get("app.tavrin.desktop", "never-written-" + std::to_string(::getpid()));
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_FALSE(got->has_value());
}

}  // namespace
}  // namespace tavrin::test
