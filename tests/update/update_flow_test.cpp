// From the feed to the install folder: a signed archive offered over https
// is found, downloaded, verified and installed by the Linux installer; the
// policy over the program's own facility for a copy that cannot be replaced
// and for a restart that fails.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "lib/async/block_on.h"
#include "platform/linux/update_installer_linux.h"
#include "plugin/tls_server.h"
#include "support/temp_tree.h"
#include "lib/core/base64.h"
#include "update/minisign_tool.h"
#include "update/tar_builder.h"
#include "update/feed_update_facility.h"
#include "update/read_only_folder.h"
#include "update/update_policy.h"
#include "update/updater.h"
#include "support/update_doubles.h"

namespace tavrin::update {
namespace {

using plugin::testing::TlsServer;

// A feed on loopback offering 0.3.0 for an installed 0.2.0, and the policy
// over the program's facility with the Linux installer of `executable`.
class UpdateFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        tree.write("prefix/bin/tavrin-desktop", "program 0.2.0");
        ::chmod((tree / "prefix/bin/tavrin-desktop").c_str(), 0755);
        tree.write("prefix/lib/tavrin-desktop/livekit/sdk.so", "sdk 0.2.0");
        ASSERT_TRUE(server.ok()) << server.error();
        std::string error;
        key = testing::generate_key(tree.root(), "release", error);
        ASSERT_TRUE(key) << error;
        // Not a program the system can start: the restart into it fails.
        const std::string archive = testing::TarBuilder()
                                        .file("bin/tavrin-desktop", "program 0.3.0", 0755)
                                        .file("lib/tavrin-desktop/livekit/sdk.so", "sdk 0.3.0")
                                        .finish();
        auto sig = testing::sign(*key, tree.root(), archive, false, error);
        ASSERT_TRUE(sig) << error;
        server.route(kArtifact, TlsServer::response("200 OK", archive));
        server.route("/v2/latest.json",
                     TlsServer::response("200 OK", R"({"version":"v0.3.0","platforms":{"linux-x86_64":{"url":")" +
                                                       server.url(kArtifact) + R"(","signature":")" +
                                                       base64_encode(*sig) + R"("}}})"));
        old_files = test::snapshot(tree / "prefix");
    }

    UpdaterConfig config() const {
        UpdaterConfig config;
        config.endpoint = server.url("/v2/latest.json");
        config.pubkey = key->configured();
        config.current_version = "0.2.0";
        config.target = "linux-x86_64";
        config.http.ca_file = server.ca_file().string();
        return config;
    }

    std::shared_ptr<UpdatePolicy> policy_for(const std::filesystem::path& executable) {
        UpdatePolicyDeps deps;
        deps.pending = pending;
        deps.facility = std::make_shared<FeedUpdateFacility>(
            config(), std::make_shared<platform::LinuxUpdateInstaller>(executable),
            std::vector<std::string>{"tavrin"}, nullptr);
        deps.events = &events;
        deps.current_version = "0.2.0";
        return std::make_shared<UpdatePolicy>(std::move(deps));
    }

    int artifact_requests() const {
        int n = 0;
        for (const auto& path : server.requests()) n += path == kArtifact;
        return n;
    }

    static constexpr const char* kArtifact = "/files/tavrin-0.3.0.tar.gz";
    test::TempTree tree;
    TlsServer server{tree.mkdir("certs")};
    std::optional<testing::MinisignKey> key;
    std::map<std::string, std::string> old_files;
    std::shared_ptr<PendingUpdate> pending = std::make_shared<PendingUpdate>();
    testing::Events events;
};

TEST_F(UpdateFlowTest, SignedArchiveFromTheFeedEndsInstalled) {
    platform::LinuxUpdateInstaller installer(tree / "prefix/bin/tavrin-desktop");
    UpdaterConfig config = this->config();
    config.installer = &installer;
    auto updater = Updater::create(config);
    ASSERT_TRUE(updater.ok()) << updater.error().text();

    auto found = async::block_on(updater->check());
    ASSERT_TRUE(found.ok() && found->has_value()) << (found ? "nothing newer" : found.error().text());
    auto bytes = async::block_on(updater->download(**found));
    ASSERT_TRUE(bytes.ok()) << bytes.error().text();
    auto installed = updater->install(*bytes);
    ASSERT_TRUE(installed.ok()) << installed.error().text();

    EXPECT_EQ(test::read_file(tree / "prefix/bin/tavrin-desktop"), "program 0.3.0");
    EXPECT_EQ(test::read_file(tree / "prefix/lib/tavrin-desktop/livekit/sdk.so"), "sdk 0.3.0");
}

TEST_F(UpdateFlowTest, ACopyThatCannotBeReplacedDownloadsNothing) {
    tree.write("build/src/app/tavrin-desktop", "built program");
    const struct {
        const char* name;
        std::filesystem::path executable;
        std::filesystem::path read_only;
        std::string reason;
    } cases[] = {
        {"run from its build folder", tree / "build/src/app/tavrin-desktop", {}, "not an installed copy"},
        {"a prefix this user may not write", tree / "prefix/bin/tavrin-desktop", tree / "prefix/bin",
         "this user may not change " + (tree / "prefix/bin").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<testing::ReadOnlyFolder> read_only;
        if (!c.read_only.empty()) {
            read_only.emplace(c.read_only);
            if (!read_only->ok()) GTEST_SKIP() << "cannot take the prefix out of reach here";
        }
        auto policy = policy_for(c.executable);
        async::block_on(policy->run_update_cycle());
        auto manual = async::block_on(policy->install_pending_update(false));
        ASSERT_FALSE(manual);
        EXPECT_NE(manual.error().text().find(c.reason), std::string::npos) << manual.error().text();
        EXPECT_EQ(artifact_requests(), 0);
    }
    EXPECT_EQ(test::snapshot(tree / "prefix"), old_files);
}

TEST_F(UpdateFlowTest, ARestartThatFailsPutsThePreviousVersionBack) {
    auto policy = policy_for(tree / "prefix/bin/tavrin-desktop");
    ASSERT_TRUE(async::block_on(policy->check_for_update(true)));
    auto outcome = async::block_on(policy->install_pending_update(false));
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().text().find("Restart nieudany: cannot start " +
                                          (tree / "prefix/bin/tavrin-desktop").string()),
              std::string::npos)
        << outcome.error().text();
    EXPECT_EQ(artifact_requests(), 1);
    // This process's own files are back, with nothing left beside them.
    EXPECT_EQ(test::snapshot(tree / "prefix"), old_files);
    EXPECT_FALSE(pending->installing.load());
    EXPECT_EQ(events.seen().back(), "update:installing false");

    // The next attempt is not refused as if one were still running.
    auto again = async::block_on(policy->install_pending_update(false));
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().text().find("Restart nieudany"), std::string::npos) << again.error().text();
    EXPECT_EQ(artifact_requests(), 2);
}

}  // namespace
}  // namespace tavrin::update
