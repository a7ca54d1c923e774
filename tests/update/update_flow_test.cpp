// From the feed to the install folder: a signed archive offered over https
// is found, downloaded, verified and installed by the Linux installer; a
// genuine older release offered as new is refused before anything is written;
// the policy over the program's own facility for a copy that cannot be
// replaced and for a restart that fails.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>

#include "lib/async/block_on.h"
#include "lib/core/base64.h"
#include "support/recording_events.h"
#include "platform/linux/update_installer_linux.h"
#include "plugin/tls_server.h"
#include "support/temp_tree.h"
#include "update/feed_update_facility.h"
#include "update/feed_config.h"
#include "update/minisign_tool.h"
#include "update/read_only_folder.h"
#include "update/tar_builder.h"
#include "update/update_policy.h"
#include "update/updater.h"
#include "support/update_doubles.h"

namespace tavrin::update {
namespace {

namespace fs = std::filesystem;
using plugin::testing::TlsServer;

// The name says 0.3.0 whatever the archive holds. Requests are matched against this exact path to
// tell a download from a read of the feed.
constexpr const char* kArtifactPath = "/files/tavrin-0.3.0.tar.gz";

// An installed 0.2.0 and a feed over https with the release key.
class UpdateFlowTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so tests can rely on a running server
    // and a usable key.
    void SetUp() override {
        tree_.write("prefix/bin/tavrin-desktop", "program 0.2.0");
        ::chmod(executable().c_str(), 0755);
        tree_.write("prefix/lib/tavrin-desktop/livekit/sdk.so", "sdk 0.2.0");
        ASSERT_TRUE(server_.ok()) << server_.error();
        std::string error;
        auto key = testing::generate_key(tree_.mkdir("keys"), "release", error);
        ASSERT_TRUE(key) << error;
        key_ = *key;
    }

    // Uses the same two paths that SetUp writes under the prefix, with the version in their
    // contents, so reading either file tells which version is on disk.
    static std::string archive_of(const std::string& version) {
        return testing::TarBuilder()
            .file("bin/tavrin-desktop", "program " + version, 0755)
            .file("lib/tavrin-desktop/livekit/sdk.so", "sdk " + version)
            .finish();
    }

    // The feed offers 0.3.0 with `archive`, signed as the release of `signed_version`.
    void offer(const std::string& archive, const std::string& signed_version) {
        // The feed text below says v0.3.0 on every call; signed_version reaches only the
        // signature. Passing "0.1.0" therefore gives a valid signature that disagrees with the
        // feed. The assertion below leaves just this function, which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        std::string error;
        auto sig = testing::sign(key_, tree_ / "keys", archive, testing::release(signed_version), error);
        ASSERT_TRUE(sig) << error;
        server_.route(kArtifactPath, TlsServer::response("200 OK", archive));
        server_.route("/v2/latest.json",
                      TlsServer::response("200 OK", R"({"version":"v0.3.0","platforms":{"linux-x86_64":{"url":")" +
                                                        server_.url(kArtifactPath) + R"(","signature":")" +
                                                        base64_encode(*sig) + R"("}}})"));
        // The same text the feed carries, kept for the test that fills the pending slot by hand.
        signature_ = base64_encode(*sig);
    }

    UpdaterConfig config() { return testing::feed_config(server_, key_); }

    // The policy over the program's facility with the Linux installer of `executable`.
    std::shared_ptr<UpdatePolicy> policy_for(const fs::path& executable) {
        // The policy shares pending_ and events_ with the fixture, so a test can look at both
        // after a call. events_ is passed as a plain pointer and has to outlive the policy, which
        // holds while tests keep the policy in a local variable.
        UpdatePolicyDeps deps;
        deps.pending = pending_;
        deps.facility = std::make_shared<FeedUpdateFacility>(
            config(), std::make_shared<platform::LinuxUpdateInstaller>(executable),
            std::vector<std::string>{"tavrin"}, nullptr);
        deps.events = &events_;
        deps.current_version = "0.2.0";
        return std::make_shared<UpdatePolicy>(std::move(deps));
    }

    int artifact_requests() const {
        int n = 0;
        // The comparison adds 1 for a match and 0 otherwise, so requests for /v2/latest.json don't
        // count.
        for (const auto& path : server_.requests()) n += path == kArtifactPath;
        return n;
    }

    fs::path executable() const { return tree_ / "prefix/bin/tavrin-desktop"; }
    // Directory order is unspecified, so callers must not rely on positions when there is more
    // than one name. Names starting with a dot are listed too.
    std::vector<std::string> in_lib() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(tree_ / "prefix/lib")) names.push_back(e.path().filename());
        return names;
    }

    test::TempTree tree_;
    test::TempTree certs_;
    // Members are built in declaration order and destroyed in reverse. certs_ has to stay above
    // server_, which needs that folder from construction until its own end.
    TlsServer server_{certs_.root()};
    testing::MinisignKey key_;
    std::string signature_;
    std::shared_ptr<PendingUpdate> pending_ = std::make_shared<PendingUpdate>();
    test::RecordingEvents events_;
};

TEST_F(UpdateFlowTest, SignedArchiveFromTheFeedEndsInstalled) {
    ASSERT_NO_FATAL_FAILURE(offer(archive_of("0.3.0"), "0.3.0"));
    // Held in an optional so that the test can end the installer's life at a chosen point. The
    // config takes only its address, so it must stay alive through install.
    auto installer = std::make_optional<platform::LinuxUpdateInstaller>(executable());
    auto c = config();
    c.installer = &*installer;
    auto updater = Updater::create(c);
    ASSERT_TRUE(updater.ok()) << updater.error().text();

    auto found = async::block_on(updater->check());
    // Two layers: the outer result holds an error if the check failed, the inner optional is empty
    // when nothing newer was found. The double dereference below is valid only once both have
    // passed.
    ASSERT_TRUE(found.ok() && found->has_value()) << (found ? "nothing newer" : found.error().text());
    auto artifact = async::block_on(updater->download(**found));
    ASSERT_TRUE(artifact.ok()) << artifact.error().text();
    EXPECT_EQ(artifact->file.path().parent_path(), tree_ / "prefix/lib");
    auto installed = updater->install(std::move(*artifact));
    ASSERT_TRUE(installed.ok()) << installed.error().text();

    EXPECT_EQ(test::read_file(executable()), "program 0.3.0");
    EXPECT_EQ(test::read_file(tree_ / "prefix/lib/tavrin-desktop/livekit/sdk.so"), "sdk 0.3.0");
    // Only the replaced version waits beside the install, for an undo while
    // this process runs; the download is gone.
    const auto beside = in_lib();
    ASSERT_EQ(beside.size(), 2u) << ::testing::PrintToString(beside);
    // The listing may come in either order, so each name is accepted by its form.
    for (const auto& name : beside) {
        EXPECT_TRUE(name == "tavrin-desktop" || name.starts_with(".tavrin-desktop-update-")) << name;
    }
    // Ending the installer drops the previous version it kept for an undo, which leaves the
    // installed folder alone in lib.
    installer.reset();
    EXPECT_EQ(in_lib(), std::vector<std::string>{"tavrin-desktop"});
}

// The genuine 0.1.0, correctly signed, offered as 0.3.0 to an installed 0.2.0.
TEST_F(UpdateFlowTest, AnOldSignedReleaseOfferedAsNewIsRefusedBeforeAnythingIsWritten) {
    // Archive and signature agree on 0.1.0, so the signature itself is genuine. The refusal can
    // come only from the feed's claim of 0.3.0.
    ASSERT_NO_FATAL_FAILURE(offer(archive_of("0.1.0"), "0.1.0"));
    const auto before = test::snapshot(tree_ / "prefix");
    UpdatePolicyDeps deps;
    deps.pending = std::make_shared<PendingUpdate>();
    deps.facility = std::make_shared<FeedUpdateFacility>(
        config(), std::make_shared<platform::LinuxUpdateInstaller>(executable()), std::vector<std::string>{},
        [] { ADD_FAILURE() << "restarted"; });
    deps.current_version = "0.2.0";
    // Lies outside the prefix, so the snapshot comparison can't see it and it gets a check of its
    // own further down.
    deps.attempt_file = tree_ / "config/update_attempt";
    // Copied, not moved: deps.pending is used again below to reach the slot this policy reads.
    auto policy = std::make_shared<UpdatePolicy>(deps);

    auto checked = async::block_on(policy->check_for_update(true));
    ASSERT_FALSE(checked.ok());
    EXPECT_NE(checked.error().text().find("signed as version 0.1.0, the feed offers it as 0.3.0"), std::string::npos)
        << checked.error().text();

    // Offered again from a slot filled before (as a check of an earlier feed would).
    async::block_on([](std::shared_ptr<PendingUpdate> pending, FoundUpdate u) -> async::Task<void> {
        // The lambda captures nothing; what it needs comes in as parameters, which the coroutine
        // frame owns. It finishes, and gives up the slot's lock, before the install below starts.
        auto slot = co_await pending->update.lock();
        *slot = std::move(u);
    }(deps.pending, FoundUpdate{.version = "0.3.0", .current_version = "0.2.0", .url = server_.url(kArtifactPath),
                                .signature = signature_}));
    auto installed = async::block_on(policy->install_pending_update(true));
    ASSERT_FALSE(installed.ok());
    // With a start position of 0, rfind can match only at the very beginning, so a result of 0
    // means the message starts with this text.
    EXPECT_EQ(installed.error().text().rfind("Pobranie nieudane: update signature check failed: the artifact is "
                                             "signed as version 0.1.0",
                                             0),
              0u)
        << installed.error().text();

    EXPECT_FALSE(fs::exists(tree_ / "config/update_attempt")) << "the attempt guard would hold 0.3.0 back";
    EXPECT_EQ(test::snapshot(tree_ / "prefix"), before);
    // The mismatch must be found from the signature in the feed or the slot alone, without the
    // archive ever being requested.
    for (const auto& request : server_.requests()) EXPECT_EQ(request.find(kArtifactPath), std::string::npos);
}

TEST_F(UpdateFlowTest, ACopyThatCannotBeReplacedDownloadsNothing) {
    ASSERT_NO_FATAL_FAILURE(offer(archive_of("0.3.0"), "0.3.0"));
    const auto old_files = test::snapshot(tree_ / "prefix");
    tree_.write("build/src/app/tavrin-desktop", "built program");
    const struct {
        const char* name;
        fs::path executable;
        fs::path read_only;
        std::string reason;
    } cases[] = {
        {"run from its build folder", tree_ / "build/src/app/tavrin-desktop", {}, "not an installed copy"},
        {"a prefix this user may not write", tree_ / "prefix/bin/tavrin-desktop", tree_ / "prefix/bin",
         "this user may not change " + (tree_ / "prefix/bin").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one round of the loop. Its destructor gives the folder back its write
        // permission, also when the skip below leaves the test, so later steps and the removal of
        // the tree can work.
        std::optional<testing::ReadOnlyFolder> read_only;
        if (!c.read_only.empty()) {
            read_only.emplace(c.read_only);
            if (!read_only->ok()) GTEST_SKIP() << "cannot take the prefix out of reach here";
        }
        auto policy = policy_for(c.executable);
        // Both ways in are tried, the automatic cycle and then an install asked for by hand. The
        // request count runs over all rounds and must still be 0 in the last.
        async::block_on(policy->run_update_cycle());
        auto manual = async::block_on(policy->install_pending_update(false));
        ASSERT_FALSE(manual);
        EXPECT_NE(manual.error().text().find(c.reason), std::string::npos) << manual.error().text();
        EXPECT_EQ(artifact_requests(), 0);
    }
    EXPECT_EQ(test::snapshot(tree_ / "prefix"), old_files);
}

TEST_F(UpdateFlowTest, ARestartThatFailsPutsThePreviousVersionBack) {
    // Not a program the system can start: the restart into it fails.
    ASSERT_NO_FATAL_FAILURE(offer(archive_of("0.3.0"), "0.3.0"));
    const auto old_files = test::snapshot(tree_ / "prefix");
    auto policy = policy_for(tree_ / "prefix/bin/tavrin-desktop");
    // Fills pending_ with the found update, which the install then takes up.
    ASSERT_TRUE(async::block_on(policy->check_for_update(true)));
    auto outcome = async::block_on(policy->install_pending_update(false));
    ASSERT_FALSE(outcome);
    EXPECT_NE(outcome.error().text().find("Restart nieudany: cannot start " +
                                          (tree_ / "prefix/bin/tavrin-desktop").string()),
              std::string::npos)
        << outcome.error().text();
    // One download shows that the attempt got past fetching and failed only at the restart, so the
    // unchanged snapshot below means a rollback and not an install that never began.
    EXPECT_EQ(artifact_requests(), 1);
    // This process's own files are back, with nothing left beside them.
    EXPECT_EQ(test::snapshot(tree_ / "prefix"), old_files);
    // If this flag stayed set, later attempts would be taken for overlapping ones.
    EXPECT_FALSE(pending_->installing.load());
    EXPECT_EQ(events_.lines().back(), "update:installing false");

    // The next attempt is not refused as if one were still running.
    auto again = async::block_on(policy->install_pending_update(false));
    // The same restart error, and a count going from 1 to 2, show that the second attempt ran the
    // whole way again with its own download.
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().text().find("Restart nieudany"), std::string::npos) << again.error().text();
    EXPECT_EQ(artifact_requests(), 2);
}

}  // namespace
}  // namespace tavrin::update
