// The status and the installer end to end: IDE folders in a scratch home, the
// plugin feed and archive served over https on loopback by a test CA.
#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "lib/async/block_on.h"
#include "plugin/intellij_plugin.h"
#include "plugin/plugin_files.h"
#include "plugin/target_install.h"
#include "support/temp_tree.h"
#include "plugin/tls_server.h"
#include "plugin/zip_builder.h"

namespace tavrin::plugin {
namespace {
namespace fs = std::filesystem;
using tavrin::test::snapshot;
using tavrin::test::TempTree;
using testing::TlsServer;

// The address joined onto feed_base_url by the code under test must end in exactly this path,
// since the server matches whole paths and answers 404 for the rest.
constexpr const char* kFeedPath = "/v2/intellij/updatePlugins.xml";
constexpr const char* kHelp = "https://app.example/pomoc/wtyczka-intellij";

// Each test gets a fresh home, feed server and flags. plugin() builds a new IntellijPlugin on each
// call, so what an install leaves for a later status() is found through the scratch folders and
// not in a kept object. The answers for the feed and the archive can be swapped between calls with
// serve_release() or server.route().
class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok()) << server.error();
        home.mkdir("cfg/JetBrains/IntelliJIdea2025.3");
        home.mkdir("cfg/JetBrains/IdeaIC2026.1");
        // StatusFollowsTheInstallAndTheFeed expects two rows from these three folders, so this one
        // has to be left out of the status.
        home.mkdir("cfg/JetBrains/IdeaIC2025.2");
        // With this flag off, status() is empty and install() refuses, so it has to be on before a
        // test can reach the feed.
        flags->set_code_tasks(true);
        serve_release("1.5.0", plugin_archive("1.5.0"));
    }

    static std::string plugin_archive(const std::string& version) {
        return testing::plugin_zip("tavrin", "app.tavrin.plugin", version);
    }

    // The feed names `archive_url` (default: the archive on this server) with
    // the digest of `archive` unless `sha256` says otherwise.
    void serve_release(const std::string& version, const std::string& archive, std::string archive_url = "",
                       std::string sha256 = "") {
        // The port is picked when the server starts, so the archive address can only be built at
        // run time.
        if (archive_url.empty()) archive_url = server.url("/files/tavrin.zip");
        if (sha256.empty()) sha256 = sha256_hex(archive);
        // The values go into the XML unescaped, so an argument must not hold a quote or an
        // ampersand. Calling this again replaces both routes, which is how a test publishes a
        // newer release.
        server.route(kFeedPath, TlsServer::response("200 OK", "<plugins><plugin id=\"app.tavrin.plugin\" url=\"" +
                                                                  archive_url + "\" version=\"" + version +
                                                                  "\" sha256=\"" + sha256 + "\"/></plugins>"));
        server.route("/files/tavrin.zip", TlsServer::response("200 OK", archive));
    }

    // The feed address, help address, environment, running check and CA file in `tweak` are
    // overwritten here. A caller can only influence the remaining options, as the size cap case
    // does with max_archive_bytes.
    IntellijPlugin plugin(PluginOptions tweak = {}) {
        tweak.feed_base_url = server.url("");
        tweak.help_url = kHelp;
        // Just these three names have a value and others come back as unset, so the real user's
        // folders cannot leak into a test. HOME is the scratch root, while the cfg and data
        // folders stand in for the XDG defaults.
        tweak.env = [this](const char* name) -> std::optional<std::string> {
            std::map<std::string, std::string> vars{{"HOME", home.root().string()},
                                                    {"XDG_CONFIG_HOME", (home / "cfg").string()},
                                                    {"XDG_DATA_HOME", (home / "data").string()}};
            auto it = vars.find(name);
            return it == vars.end() ? std::nullopt : std::optional(it->second);
        };
        tweak.ide_running = [this] {
            ++running_checks;
            // The counter is raised first, so the index cannot drop below zero, and the empty list
            // is handled apart as "not running". With {false, true}, check 1 reads index 0
            // (false), check 2 reads index 1 (true), and check 3 is held at index 1 (true).
            return running_answers.empty() ? false : running_answers[std::min(running_checks, running_answers.size()) - 1];
        };
        // The server certificate is signed by a CA made for the test, so the client can verify it
        // only when given this file.
        tweak.ca_file = server.ca_file().string();
        return IntellijPlugin(flags, std::move(tweak));
    }

    // Has to agree with XDG_DATA_HOME in plugin(). The config folder shows that an IDE exists,
    // while its plugins live in the folder of the same name under data.
    fs::path plugins_of(const std::string& ide) const { return home / ("data/JetBrains/" + ide); }

    Result<IntellijPlugin::Installed> install(std::vector<std::string> paths, PluginOptions tweak = {}) {
        auto p = plugin(std::move(tweak));
        // The plugin object is a local, so the task is run to its end here, before the object goes
        // out of scope.
        return async::block_on(p.install(std::move(paths)));
    }

    std::optional<PluginStatus> status() {
        auto p = plugin();
        return async::block_on(p.status());
    }

    // Counts exact path matches, so feed requests are left out and a repeated download would show
    // up as 2.
    std::size_t archive_requests() const {
        auto seen = server.requests();
        return static_cast<std::size_t>(std::count(seen.begin(), seen.end(), "/files/tavrin.zip"));
    }

    // Declared before the server because members are built in this order, and the server's
    // constructor writes its certificates into this folder.
    TempTree certs;
    TlsServer server{certs.root()};
    TlsServer plain{TlsServer::Plain{}};
    TempTree home;
    // Shared with each plugin object made by plugin(), so a test can switch the flag before the
    // next call.
    std::shared_ptr<features::FeatureFlags> flags = std::make_shared<features::FeatureFlags>();
    std::vector<bool> running_answers;  // answers of the running check, in turn; the last one repeats
    std::size_t running_checks = 0;
};

TEST_F(InstallerTest, StatusFollowsTheInstallAndTheFeed) {
    auto before = status();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->help_url, kHelp);
    ASSERT_EQ(before->installs.size(), 2u);
    // The newest IDE comes first although its config folder was not the first one made. The later
    // checks rely on this order when they read installs[1] as IntelliJIdea2025.3.
    EXPECT_EQ(before->installs[0].ide.product + before->installs[0].ide.ide_version, "IdeaIC2026.1");
    EXPECT_EQ(before->installs[0].state, PluginInstallState(NotInstalled{}));

    // One path has a trailing slash and the other has none. Both must be matched to their IDE,
    // which the check that both rows are installed confirms.
    auto done = install({plugins_of("IdeaIC2026.1").string() + "/", plugins_of("IntelliJIdea2025.3").string()});
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_FALSE(done->restart_required);
    EXPECT_EQ(done->version, "1.5.0");
    EXPECT_EQ(archive_requests(), 1u) << "downloaded once for both IDEs";
    EXPECT_EQ(tavrin::test::read_file(plugins_of("IntelliJIdea2025.3") / ".tavrin-plugin-version"), "1.5.0");

    auto after = status();
    ASSERT_TRUE(after);
    for (const auto& row : after->installs) EXPECT_EQ(row.state, PluginInstallState(Installed{"1.5.0"}));

    // Only the feed and the archive move on to 1.6.0. The folders still hold 1.5.0, so the row has
    // to report both versions.
    serve_release("1.6.0", plugin_archive("1.6.0"));
    auto newer = status();
    ASSERT_TRUE(newer);
    EXPECT_EQ(newer->installs[1].state, PluginInstallState(UpdateAvailable{"1.5.0", "1.6.0"}));

    // An unusable feed only makes the latest version unknown.
    server.route(kFeedPath, TlsServer::response("503 Service Unavailable", "down"));
    auto offline = status();
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->installs[1].state, PluginInstallState(Installed{"1.5.0"}));
}

TEST_F(InstallerTest, CodeTasksOffMeansNoStatusAndNoInstall) {
    flags->set_code_tasks(false);
    // With the feature off there is no status at all, which differs from a status with an empty
    // list of installs. The last check shows that the flag is looked at before the feed is
    // fetched.
    EXPECT_FALSE(status().has_value());
    auto refused = install({plugins_of("IdeaIC2026.1").string()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "plugin not available for this school");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(InstallerTest, RefusalsBeforeTheDownload) {
    // The bare name "IdeaIC2026.1" counts as unknown: a ticked path has to be the IDE's full
    // plugins folder, not just its last part.
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        bool ide_running;
        bool no_ide;
        std::string error;
    } cases[] = {
        {"nothing ticked", {}, false, false, "no_target_selected"},
        {"only unknown folders", {"/elsewhere/plugins", "IdeaIC2026.1"}, false, false, "no_target_selected"},
        {"IDE running", {plugins_of("IdeaIC2026.1").string()}, true, false, "ide_running"},
        {"no IDE at all", {plugins_of("IdeaIC2026.1").string()}, false, true, "no_ide"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the config folder cannot be undone within the loop, so the row that uses it has
        // to stay last.
        if (c.no_ide) fs::remove_all(home / "cfg");
        // running_checks keeps growing from row to row, yet a single answer is repeated for any
        // count, so no reset is needed.
        running_answers = {c.ide_running};
        auto refused = install(c.paths);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), c.error);
        EXPECT_TRUE(server.requests().empty()) << "nothing fetched";
        // No plugins folder was made before the call, so a refusal that had already begun to
        // prepare one would be seen here.
        EXPECT_FALSE(fs::exists(home / "data"));
    }
}

TEST_F(InstallerTest, FeedAndDownloadFailures) {
    const std::string archive = plugin_archive("1.5.0");
    // The error prefix tells which stage gave up: the feed entry, the transfer or the unpacking. A
    // plain http archive address already makes the feed unusable, so nothing needs to listen on
    // that port. The digest of 64 'b' is well formed and passes the feed stage, so it is caught
    // only after the download.
    struct Case {
        const char* name;
        std::function<void()> serve;
        PluginOptions tweak;
        std::string error_start;
    } cases[] = {
        {"feed answers 500", [&] { server.route(kFeedPath, TlsServer::response("500 Internal Server Error", "")); }, {},
         "feed_unavailable"},
        {"archive on plain http", [&] { serve_release("1.5.0", archive, "http://127.0.0.1:9/p.zip"); }, {},
         "feed_unavailable"},
        {"archive missing", [&] { server.route("/files/tavrin.zip", TlsServer::response("404 Not Found", "")); }, {},
         "download_failed: "},
        {"redirect to plain http",
         [&] {
             // The plain server would hand out the right archive: only the redirect rule refuses it.
             plain.route("/tavrin.zip", TlsServer::response("200 OK", archive));
             server.route("/files/tavrin.zip",
                          TlsServer::response("302 Found", "", {"Location: " + plain.url("/tavrin.zip")}));
         },
         {}, "download_failed: "},
        {"archive over the size cap", [] {}, PluginOptions{.max_archive_bytes = 100}, "download_failed: "},
        {"digest differs", [&] { serve_release("1.5.0", archive, "", std::string(64, 'b')); }, {},
         "install_failed: checksum_mismatch: expected " + std::string(64, 'b') + ", got " + sha256_hex(archive)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts both routes back to a good release first, so each row breaks one thing and inherits
        // nothing from the row before.
        serve_release("1.5.0", archive);
        c.serve();
        auto failed = install({plugins_of("IdeaIC2026.1").string()}, c.tweak);
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().text().starts_with(c.error_start)) << failed.error().text();
        EXPECT_FALSE(fs::exists(plugins_of("IdeaIC2026.1") / "tavrin"));
    }
    // Checked after all rows. The redirect row would fail for another reason too if the plain
    // server had been asked and had answered badly, so the empty record is what proves that the
    // redirect was not followed.
    EXPECT_TRUE(plain.requests().empty()) << "no request left https";
}

TEST_F(InstallerTest, SecondTargetFailingKeepsTheFirst) {
    // A regular file at this path makes it impossible to create the plugins folder there, which
    // gives a failure for one target only.
    home.write("data/JetBrains/IntelliJIdea2025.3", "a file where the plugins folder should be");
    // The failing older IDE is named first on purpose: if targets were taken in the caller's
    // order, the failure would come before the good install.
    auto failed = install({plugins_of("IntelliJIdea2025.3").string(), plugins_of("IdeaIC2026.1").string()});
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().text().starts_with("install_failed: ")) << failed.error().text();
    // The newer IDE came first and keeps the new plugin.
    EXPECT_EQ(installed_plugin_version(plugins_of("IdeaIC2026.1")), "1.5.0");
    EXPECT_EQ(tavrin::test::read_file(plugins_of("IntelliJIdea2025.3")), "a file where the plugins folder should be");
}

TEST_F(InstallerTest, UpdateWhileTheIdeStartedAsksForARestart) {
    home.write("data/JetBrains/IdeaIC2026.1/tavrin/lib/tavrin-old.jar", "1.4.0");
    // The first check has to say "not running", or the install is refused with ide_running. The
    // second answer plays an IDE that was started while the install was under way.
    running_answers = {false, true};
    auto done = install({plugins_of("IdeaIC2026.1").string()});
    ASSERT_TRUE(done) << done.error().text();
    EXPECT_TRUE(done->restart_required);
    auto files = snapshot(plugins_of("IdeaIC2026.1"));
    // The old jar has to be gone even though the IDE now counts as running: the update is
    // completed and only the restart is left to the user.
    EXPECT_FALSE(files.contains("tavrin/lib/tavrin-old.jar"));
    EXPECT_EQ(installed_plugin_version(plugins_of("IdeaIC2026.1")), "1.5.0");
}

}  // namespace
}  // namespace tavrin::plugin
