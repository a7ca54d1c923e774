// An installed copy of the program updates itself from a signed feed: the
// first cycle after start finds the newer version, downloads and verifies
// it, swaps it into the install folder and execs it; a tampered, foreign-key
// or unsigned artifact, or the genuine running release offered as the new
// one, is refused and the installed copy stays as it was; a swap a crash left
// half done is put right by the next start.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "http/test_server.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/netns.h"
#include "support/running_app.h"
#include "lib/core/base64.h"
#include "lib/core/private_file.h"
#include "platform/linux/update_installer_linux.h"
#include "update/forked.h"
#include "update/minisign_tool.h"

namespace tavrin::update {
namespace {

namespace fs = std::filesystem;
using http::testing::SeenRequest;
using http::testing::TestServer;
using namespace std::chrono_literals;

// The manifest URL, the server's handler and the request counter all use this path, so a download
// is counted only while they agree.
constexpr const char* kArtifactPath = "/releases/tavrin-desktop-linux-x86_64.tar.gz";

using test::read_file;

// An install folder as `cmake --install` lays it out, with `exe` stripped as
// the program (the debug information would only make the archive slow).
std::string lay_out(const fs::path& prefix, const fs::path& exe) {
    // Returns an empty string on success and the error text of strip otherwise, while filesystem
    // errors are thrown. The prefix has to be fresh: copy_file throws when its target already
    // exists.
    fs::create_directories(prefix / "bin");
    fs::create_directories(prefix / "lib/tavrin-desktop/livekit");
    auto stripped = test::run_program({"strip", "--strip-debug", "-o", (prefix / "bin/tavrin-desktop").string(),
                                       exe.string()},
                                      60s);
    if (stripped.status != 0) return "strip failed: " + stripped.err;
    // Only the top level of the library folder is copied; subfolders are passed over.
    for (const auto& entry : fs::directory_iterator(TAVRIN_LIVEKIT_DIR)) {
        if (entry.is_regular_file())
            fs::copy_file(entry.path(), prefix / "lib/tavrin-desktop/livekit" / entry.path().filename());
    }
    return "";
}

// Gives the paths of the public and the secret key file, then the text of the public one.
// Signatures made with this pair are the ones the installed program is expected to accept.
testing::MinisignKey release_key() {
    const fs::path dir = TAVRIN_RELEASE_KEY_DIR;
    return {dir / "release.pub", dir / "release.key", read_file(dir / "release.pub")};
}

enum class Artifact { Signed, Tampered, ForeignKey, Unsigned, OldRelease };

class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp at once and leaves root_ empty, which TearDown relies on.
        if (!::tavrin::testing::g_netns_problem.empty()) GTEST_SKIP() << ::tavrin::testing::g_netns_problem;
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
        root_ = fs::temp_directory_path() / ("tavrin-update-e2e-" + std::to_string(getpid()));
        // Process ids are reused, so a folder left by an earlier run could have the same name.
        fs::remove_all(root_);
        env_ = test::scratch_environment(root_);
        fs::create_directories(root_ / "build");
        prefix_ = root_ / "opt/tavrin";
        const std::string laid = lay_out(prefix_, TAVRIN_OLD_EXE);
        ASSERT_EQ(laid, "");
        // Read after stripping, because these bytes differ from those of TAVRIN_OLD_EXE and are
        // what a refused update must leave in place.
        installed_exe_ = read_file(prefix_ / "bin/tavrin-desktop");
    }
    void TearDown() override {
        // The program goes first, since its install, its environment and its output files all lie
        // under root_.
        app_.reset();
        if (!root_.empty()) fs::remove_all(root_);
    }

    // Serves the manifest of the new version and an artifact as `kind` says.
    void serve(Artifact kind) {
        const fs::path tree = root_ / "build/new-tree";
        const bool old = kind == Artifact::OldRelease;
        ASSERT_EQ(lay_out(tree, old ? TAVRIN_OLD_EXE : TAVRIN_NEW_EXE), "");
        new_exe_ = read_file(tree / "bin/tavrin-desktop");
        const fs::path archive_path = root_ / "build/artifact.tar.gz";
        auto packed = test::run_program(
            {"tar", "-czf", archive_path.string(), "-C", tree.string(), "bin", "lib"}, 120s);
        ASSERT_EQ(packed.status, 0) << packed.err;
        std::string archive = read_file(archive_path);
        archive_ = archive;

        std::string error;
        std::string signature;
        if (kind != Artifact::Unsigned) {
            auto key = release_key();
            if (kind == Artifact::ForeignKey) {
                auto other = testing::generate_key(root_ / "build", "foreign", error);
                ASSERT_TRUE(other) << error;
                key = *other;
            }
            auto sig = testing::sign(key, root_ / "build", archive,
                                     testing::release(old ? TAVRIN_OLD_VERSION : TAVRIN_NEW_VERSION), error);
            ASSERT_TRUE(sig) << error;
            signature = base64_encode(*sig);
        }
        if (kind == Artifact::Tampered) archive[archive.size() / 2] ^= 0x01;

        const std::string manifest =
            R"({"version":")" TAVRIN_NEW_VERSION R"(","notes":"Poprawki","pub_date":"2026-12-18T08:00:00Z",)"
            R"("platforms":{"linux-x86_64":{"url":"http://127.0.0.1:)" +
            std::to_string(TAVRIN_FEED_PORT) + kArtifactPath + R"(","signature":")" + signature + R"("}}})";
        server_ = std::make_unique<TestServer>(
            [manifest, archive](const SeenRequest& request) -> std::optional<std::string> {
                if (request.target == "/v2/latest.json") return TestServer::response("200 OK", manifest);
                if (request.target == kArtifactPath) return TestServer::response("200 OK", archive);
                return TestServer::response("404 Not Found", "");
            },
            TAVRIN_FEED_PORT);
    }

    void start() {
        // The output goes to files, which the tests can read again and again while the program
        // runs. An exec keeps open descriptors, so app.out collects the lines of both the old and
        // the new version.
        app_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{(prefix_ / "bin/tavrin-desktop").string()},
            test::ChildOptions{.env = env_,
                               .stdout_path = (root_ / "app.out").string(),
                               .stderr_path = (root_ / "app.err").string()});
        ASSERT_TRUE(app_->started()) << app_->error();
    }
    std::string out() { return read_file(root_ / "app.out"); }
    bool said(const std::string& text) { return out().find(text) != std::string::npos; }
    int artifact_requests() const {
        int n = 0;
        for (const auto& r : server_->requests()) n += r.target == kArtifactPath;
        return n;
    }
    // Nothing of a staging or backup folder is left beside the install.
    std::vector<std::string> strays() const {
        // Looks at the direct contents of three folders and lets the same three names through in
        // each. Changes deeper down, such as in the livekit folder, do not show. A missing folder
        // makes directory_iterator throw.
        std::vector<std::string> names;
        for (const auto& dir : {prefix_, prefix_ / "bin", prefix_ / "lib"}) {
            for (const auto& entry : fs::directory_iterator(dir)) {
                const auto name = entry.path().filename().string();
                if (name != "bin" && name != "lib" && name != "tavrin-desktop") names.push_back(name);
            }
        }
        return names;
    }

    fs::path root_;
    fs::path prefix_;
    std::map<std::string, std::string> env_;
    std::string installed_exe_;
    std::string new_exe_;
    std::string archive_;  // as signed
    std::unique_ptr<TestServer> server_;
    std::unique_ptr<test::ChildProcess> app_;
};

TEST_F(SelfUpdate, ANewerSignedVersionIsInstalledAndTheProgramRestartsAsIt) {
    ASSERT_NO_FATAL_FAILURE(serve(Artifact::Signed));
    start();
    const pid_t pid = app_->pid();

    ASSERT_TRUE(test::eventually([&] { return said("tavrin-desktop starting v" TAVRIN_NEW_VERSION); }, 120s))
        << out() << read_file(root_ / "app.err");
    const std::string text = out();
    const auto order = {"tavrin-desktop starting v" TAVRIN_OLD_VERSION, "aktualizacja: dostepna nowa wersja",
                        "aktualizacja: pobieram i instaluję", "aktualizacja: zainstalowana, restartuje",
                        "tavrin-desktop starting v" TAVRIN_NEW_VERSION};
    std::size_t at = 0;
    for (const char* line : order) {
        const auto found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << text;
        at = found;
    }
    // The same process, now running the new program from the same place.
    EXPECT_EQ(app_->pid(), pid);
    EXPECT_FALSE(app_->wait_for(0ms)) << "the restarted program ended";
    EXPECT_TRUE(read_file(prefix_ / "bin/tavrin-desktop") == new_exe_) << "the installed program is not the new one";
    // The restarted program removes what the install kept aside for an undo.
    EXPECT_TRUE(test::eventually([&] { return strays().empty(); }, 20s)) << ::testing::PrintToString(strays());
    const std::string attempt = read_file(root_ / "config/update_attempt");
    EXPECT_EQ(attempt.rfind(TAVRIN_NEW_VERSION " ", 0), 0u) << attempt;
    EXPECT_EQ(artifact_requests(), 1);

    // The restarted program holds the single instance: a second start hands over.
    test::ChildProcess second({(prefix_ / "bin/tavrin-desktop").string()},
                              test::ChildOptions{.env = env_, .stdout_path = (root_ / "second.out").string(),
                                                 .stderr_path = (root_ / "second.err").string()});
    auto status = second.wait_for(60s);
    ASSERT_TRUE(status) << "the second start did not end";
    EXPECT_EQ(status->shell_code(), 0);
    EXPECT_TRUE(test::eventually([&] { return said("single-instance: druga instancja odrzucona"); }, 20s)) << out();
    // ...and its own check finds nothing newer, so nothing is fetched again.
    EXPECT_TRUE(test::eventually([&] { return said("aktualizacja: brak nowszej wersji"); }, 60s)) << out();
    EXPECT_EQ(artifact_requests(), 1);
}

// A crash after the library folder was exchanged but before the program was
// replaced: the next start (the previous program) takes its own library back,
// then updates as usual, leaving nothing beside the install.
TEST_F(SelfUpdate, AStartAfterACrashInTheSwapPutsTheInstallRight) {
    ASSERT_NO_FATAL_FAILURE(serve(Artifact::Signed));
    const fs::path program = prefix_ / "bin/tavrin-desktop";
    auto crashed = testing::run_forked([&] {
        int step = 0;
        platform::UpdateInstallerOptions options;
        options.rename = [&step](const fs::path& from, const fs::path& to, std::error_code& ec) {
            if (step++ == 1) ::raise(SIGKILL);  // the program's rename, after the journal's
            fs::rename(from, to, ec);
        };
        platform::LinuxUpdateInstaller installer(program, std::move(options));
        auto file = PrivateFile::create(root_, ".tavrin-desktop-download-");
        if (!file || !file->append(archive_)) ::_exit(4);
        (void)installer.install(*file);
        ::_exit(3);
    });
    ASSERT_EQ(crashed.signal, SIGKILL) << crashed.code;
    ASSERT_TRUE(read_file(program) == installed_exe_);
    ASSERT_EQ(strays().size(), 1u);  // the staging folder

    start();
    ASSERT_TRUE(test::eventually([&] { return said("tavrin-desktop starting v" TAVRIN_NEW_VERSION); }, 120s))
        << out() << read_file(root_ / "app.err");
    const std::string text = out();
    const auto repaired = text.find("aktualizacja: dokonczono przerwana zamiane plikow version=\"previous\"");
    ASSERT_NE(repaired, std::string::npos) << text;
    EXPECT_LT(repaired, text.find("aktualizacja: pobieram i instaluję")) << text;
    EXPECT_TRUE(read_file(program) == new_exe_);
    // The restarted program removes what the install kept aside for an undo.
    EXPECT_TRUE(test::eventually([&] { return strays().empty(); }, 20s)) << ::testing::PrintToString(strays());
}

// SelfUpdate is already a gtest Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SelfUpdateRefusal : public SelfUpdate, public ::testing::WithParamInterface<Artifact> {};

TEST_P(SelfUpdateRefusal, NothingIsReplaced) {
    ASSERT_NO_FATAL_FAILURE(serve(GetParam()));
    start();
    // An offer whose signature is missing, of another key or for another
    // version fails the check itself; an artifact that does not match its
    // signature fails the download.
    const bool refused_offer = GetParam() != Artifact::Tampered;
    const std::string refusal = refused_offer ? "aktualizacja: sprawdzenie nieudane" : "aktualizacja: pobranie nieudane";
    ASSERT_TRUE(test::eventually([&] { return said(refusal); }, 120s)) << out() << read_file(root_ / "app.err");
    if (!refused_offer) {
        EXPECT_TRUE(test::eventually([&] { return said("aktualizacja: instalacja odłożona"); }, 20s)) << out();
        EXPECT_EQ(artifact_requests(), 1);
    } else {
        EXPECT_EQ(artifact_requests(), 0);
    }
    EXPECT_FALSE(said("tavrin-desktop starting v" TAVRIN_NEW_VERSION));
    EXPECT_FALSE(app_->wait_for(0ms)) << "the program ended";
    EXPECT_TRUE(read_file(prefix_ / "bin/tavrin-desktop") == installed_exe_) << "the installed program changed";
    EXPECT_EQ(strays(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(root_ / "config/update_attempt"));
}

INSTANTIATE_TEST_SUITE_P(Artifacts, SelfUpdateRefusal,
                         ::testing::Values(Artifact::Tampered, Artifact::ForeignKey, Artifact::Unsigned,
                                           Artifact::OldRelease),
                         [](const auto& info) {
                             switch (info.param) {
                             case Artifact::Tampered: return std::string("Tampered");
                             case Artifact::ForeignKey: return std::string("ForeignKey");
                             case Artifact::OldRelease: return std::string("OldRelease");
                             default: return std::string("Unsigned");
                             }
                         });

}  // namespace
}  // namespace tavrin::update
