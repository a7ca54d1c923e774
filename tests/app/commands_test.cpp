// The command table and the synchronous commands, through the dispatcher as a
// page's call reaches it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "support/eventually.h"
#include "support/platform_doubles.h"
#include "app/async_reply.h"
#include "diag/runner.h"
#include "app/commands/commands.h"
#include "app/commands/table.h"
#include "lib/async/block_on.h"
#include "lib/core/clock.h"
#include "app/setup.h"
#include "overlay/geometry.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/fake/fake_window_system.h"
#include "platform/fake/recording_opener.h"
#include "shell/app.h"
#include "shell/app_context.h"

namespace fs = std::filesystem;
using tavrin::shell::json;

namespace {

// What one dispatched call came to. handled is what the dispatcher returned, and replied tells
// whether the callback ran before it returned, so a refused name and a command that answered with
// an error can be told apart.
struct Answer {
    bool handled = false;
    bool replied = false;
    // Starts as an error, so a test that reads it after no reply came sees "no reply" and not an
    // empty success.
    tavrin::shell::CommandResult result = tavrin::Error("no reply");
};

// Builds a fresh app over platform doubles for the test, with its files in a temporary folder
// named after the process id. The folder is handed over through environment variables, which the
// whole process shares, so these tests must not run side by side in threads of one process.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = fs::temp_directory_path() / ("tavrin-cmd-" + std::to_string(getpid()));
        // Process ids get reused, and a run that was killed skips TearDown, so an old folder of
        // this name may still be there.
        fs::remove_all(state_);
        setenv("XDG_STATE_HOME", state_.c_str(), 1);
        // The update attempt file goes beside the other identity files.
        setenv("TAVRIN_DESKTOP_CONFIG_DIR", (state_ / "config").c_str(), 1);
        app_ = std::make_unique<tavrin::shell::App>(context_, windows_, opener_);
        auto services = tavrin::app::setup_app(
            *app_, tavrin::test::platform_doubles(std::make_shared<tavrin::platform::fake::MemoryCredentialStore>()));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // an empty services_.
        ASSERT_TRUE(services.ok());
        services_ = *services;
    }
    void TearDown() override {
        fs::remove_all(state_);
        unsetenv("XDG_STATE_HOME");
    }

    // Sends a command as the "main" page would and returns without waiting. The callback writes
    // into a local by reference, so this suits commands that reply before invoke_handler returns.
    // A command that replies from a runtime task must go through dispatch_and_wait, which keeps
    // its reply slot in shared ownership.
    Answer call(const std::string& name, json args = json::object()) {
        Answer a;
        tavrin::shell::Invocation inv{name, std::move(args), "main", [&a](tavrin::shell::CommandResult r) {
                                          a.replied = true;
                                          a.result = std::move(r);
                                      }};
        a.handled = tavrin::app::invoke_handler(*services_, inv);
        return a;
    }
    // Put together from state_ here and not asked of the app, so a comparison with logPath checks
    // the app's own path rule.
    fs::path log_folder() const { return state_ / "tavrin-desktop" / "logs"; }

    // Members are destroyed in reverse order, so the context, window system and opener outlive the
    // app that was constructed with them. Keep them declared above app_.
    tavrin::shell::AppContext context_ = tavrin::shell::build_app_context();
    tavrin::platform::FakeWindowSystem windows_;
    tavrin::platform::fake::RecordingOpener opener_;
    std::unique_ptr<tavrin::shell::App> app_;
    std::shared_ptr<tavrin::app::Services> services_;
    fs::path state_;
};

// Pins the table as a whole: adding or removing a command, or moving one between synchronous and
// asynchronous, must be matched here. Names are gathered in a set, so one listed twice counts once
// and cannot make up the total.
TEST_F(CommandsTest, TableHoldsTheTwentySevenNamesAndSevenRunSynchronously) {
    std::set<std::string_view> names, sync;
    for (const auto& spec : tavrin::app::command_table()) {
        names.insert(spec.name);
        if (spec.kind == tavrin::app::CommandKind::Sync) sync.insert(spec.name);
    }
    EXPECT_EQ(names.size(), 27u);
    EXPECT_EQ(sync, (std::set<std::string_view>{"get_app_info", "open_log_folder", "open_in_browser",
                                                 "overlay_offset", "diag_state", "screen_permissions",
                                                 "open_screen_recording_settings"}));
}

// Other capitals, a trailing space and the empty name all miss. On a miss the dispatcher returns
// false and leaves the reply callback uncalled, so both flags keep their defaults.
TEST_F(CommandsTest, NamesMatchExactly) {
    for (const char* name : {"Get_App_Info", "get_app_info ", "GET_APP_INFO", "", "plugin:app|version"}) {
        SCOPED_TRACE(name);
        auto a = call(name);
        EXPECT_FALSE(a.handled);
        EXPECT_FALSE(a.replied);
    }
}

TEST_F(CommandsTest, GetAppInfoReportsIdentityLogPathAndManifest) {
    auto a = call("get_app_info");
    ASSERT_TRUE(a.handled && a.replied);
    ASSERT_TRUE(a.result.ok());
    const json& info = *a.result;
    std::vector<std::string> keys;
    for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
    // The order counts as well as the names. A JSON type that sorts its keys would put logPath
    // before name and fail here, so shell::json has to keep insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "version", "logPath", "updateManifestUrl"}));
    EXPECT_EQ(info["name"], "tavrin");
    EXPECT_EQ(info["version"], "0.2.0");
    EXPECT_EQ(info["logPath"], (log_folder() / "main.log").string());
    EXPECT_TRUE(info["updateManifestUrl"].get<std::string>().starts_with("https://"));
    EXPECT_TRUE(info["updateManifestUrl"].get<std::string>().ends_with("/v2/latest.json"));
    EXPECT_FALSE(fs::exists(log_folder())) << "asking for the path creates nothing";
}

TEST_F(CommandsTest, UnknownLogFolderGivesNullPathAndOpenFails) {
    // SetUp has already run the app's set-up, so this works because the log folder is looked up at
    // the time of the call. HOME has to go too, since the XDG rules fall back to it when
    // XDG_STATE_HOME is unset.
    unsetenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::string saved = home ? home : "";
    unsetenv("HOME");
    auto info = call("get_app_info");
    auto open = call("open_log_folder");
    // Put back before the first assertion, because a failed ASSERT returns from the test and would
    // leave later tests without HOME.
    if (!saved.empty()) setenv("HOME", saved.c_str(), 1);

    ASSERT_TRUE(info.result.ok());
    EXPECT_TRUE((*info.result)["logPath"].is_null());
    EXPECT_EQ((*info.result)["name"], "tavrin");
    ASSERT_FALSE(open.result.ok());
    EXPECT_EQ(open.result.error().text(), "nie znam katalogu logów");
    EXPECT_TRUE(opener_.calls().empty());
}

TEST_F(CommandsTest, OpenLogFolderRecreatesADeletedFolderAndOpensIt) {
    fs::create_directories(log_folder());
    // Takes away just the last folder; its parent "tavrin-desktop" stays.
    fs::remove_all(log_folder());
    auto a = call("open_log_folder");
    ASSERT_TRUE(a.result.ok()) << a.result.error().text();
    EXPECT_TRUE(a.result->is_null());
    EXPECT_TRUE(fs::is_directory(log_folder()));
    ASSERT_EQ(opener_.calls().size(), 1u);
    EXPECT_EQ(opener_.calls()[0].op, "open_folder");
    EXPECT_EQ(opener_.calls()[0].target, log_folder().string());
}

TEST_F(CommandsTest, OpenLogFolderReportsWhyTheFolderCannotBeMade) {
    // The stream below creates a file but not its parent folder, so state_ has to exist first.
    // create_directories is content when it already does.
    fs::create_directories(state_);
    { std::ofstream blocker(state_ / "tavrin-desktop"); }  // a file where a folder belongs
    auto a = call("open_log_folder");
    ASSERT_FALSE(a.result.ok());
    // The system's text for ENOTDIR, passed on without a prefix or path: "tavrin-desktop" is a
    // plain file, so "logs" cannot be made under it.
    EXPECT_EQ(a.result.error().text(), "Not a directory");
    EXPECT_TRUE(opener_.calls().empty());
}

TEST_F(CommandsTest, OpenLogFolderMakesAPrivateFolder) {
    ASSERT_TRUE(call("open_log_folder").result.ok());
    auto perms = fs::status(log_folder()).permissions();
    // Looks at the group and other bits alone: 0700 leaves none and passes, while 0750 leaves the
    // group's read and execute bits and fails.
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(CommandsTest, OpenLogFolderReportsTheOpenersError) {
    opener_.fail_with("no file manager");
    auto a = call("open_log_folder");
    ASSERT_FALSE(a.result.ok());
    EXPECT_EQ(a.result.error().text(), "no file manager");
}

TEST_F(CommandsTest, OpenInBrowserOpensOnlyHttpsAddresses) {
    struct Case {
        const char* name;
        json args;
        bool ok;
        std::string error_has;  // empty when ok
        bool opened;
    } cases[] = {
        {"https", {{"url", "https://tavrin.app/help"}}, true, "", true},
        {"plain http", {{"url", "http://tavrin.app"}}, false, "dozwolone tylko https", false},
        {"capital scheme", {{"url", "HTTPS://tavrin.app"}}, false, "dozwolone tylko https", false},
        {"scheme only", {{"url", "https://"}}, false, "does not match", false},
        {"missing url", json::object(), false, "url", false},
        {"url not a string", {{"url", 7}}, false, "url", false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The opener keeps its calls across the cases, so each case is judged by the growth of the
        // list: one for an accepted address, none for a refused one.
        auto before = opener_.calls().size();
        auto a = call("open_in_browser", c.args);
        ASSERT_TRUE(a.handled && a.replied);
        EXPECT_EQ(a.result.ok(), c.ok);
        if (!c.ok) {
            EXPECT_NE(a.result.error().text().find(c.error_has), std::string::npos) << a.result.error().text();
        }
        EXPECT_EQ(opener_.calls().size() - before, c.opened ? 1u : 0u);
    }
    ASSERT_FALSE(opener_.calls().empty());
    EXPECT_EQ(opener_.calls()[0].op, "open_url");
    EXPECT_EQ(opener_.calls()[0].target, "https://tavrin.app/help");
}

// The two names are looked for separately, so the wording around them may change.
TEST_F(CommandsTest, MissingArgumentNamesParameterAndCommand) {
    auto a = call("open_in_browser", json::object());
    ASSERT_FALSE(a.result.ok());
    EXPECT_NE(a.result.error().text().find("url"), std::string::npos);
    EXPECT_NE(a.result.error().text().find("open_in_browser"), std::string::npos);
}

// The answer is the geometry's last number while its first field is true, and 0 otherwise. The
// same -40 gives -40 when shown and 0 when not; before any geometry is set the answer is 0 as
// well.
TEST_F(CommandsTest, OverlayOffsetFollowsTheShownOverlays) {
    auto& overlays = *services_->overlays;
    EXPECT_EQ(*call("overlay_offset").result, json(0));
    overlays.set_geometry({true, 0, 0, 1920, 1080, 360, -40});
    EXPECT_EQ(*call("overlay_offset").result, json(-40));
    overlays.set_geometry({false, 0, 0, 1920, 1080, 360, -40});
    EXPECT_EQ(*call("overlay_offset").result, json(0));
}

// The bar's stop button reaches the consent keeper, whose revoke never fails.
TEST_F(CommandsTest, OverlayRevokeEndsControlAndAnswersNull) {
    // Calls the command function itself and not the dispatcher; block_on runs the task to its end,
    // so there is no reply callback to wait for.
    auto revoked = tavrin::async::block_on(tavrin::app::cmd_overlay_revoke(*services_, json::object()));
    ASSERT_TRUE(revoked.ok());
    EXPECT_TRUE(revoked->is_null());
    EXPECT_TRUE(std::holds_alternative<tavrin::consent::Idle>(
        tavrin::async::block_on(services_->consent->current_state())));
}

TEST_F(CommandsTest, DiagStateAndStopDiagnostics) {
    // Compared as text, which pins the key order along with the values. endsAt is 0 until a first
    // run has started.
    EXPECT_EQ(call("diag_state").result->dump(), R"({"active":false,"sent":0,"endsAt":0})");
    auto runner = app_->state<tavrin::diag::DiagRunner>();
    // Read before the run starts, so the run's end can be no earlier than this plus 1,800,000 ms,
    // which is 30 minutes. There is no exact check because the clock moves on between the two
    // readings.
    const std::uint64_t before = tavrin::now_ms();
    tavrin::async::block_on(runner->start_run([](std::string, std::string) -> tavrin::async::Task<bool> { co_return false; },
                                      "lesson-1", "cmd-1"));
    // A copy, since endsAt is compared with it again after the run has been stopped.
    const json started = *call("diag_state").result;
    EXPECT_EQ(started["active"], true);
    EXPECT_EQ(started["sent"], 0) << "no push channel: nothing was queued";
    EXPECT_GE(started["endsAt"].get<std::uint64_t>(), before + 1'800'000);

    auto stop = tavrin::async::block_on(tavrin::app::cmd_stop_diagnostics(*services_, json::object()));
    ASSERT_TRUE(stop.ok());
    EXPECT_TRUE(stop->is_null());
    const json stopped = *call("diag_state").result;
    EXPECT_EQ(stopped["active"], false);
    EXPECT_EQ(stopped["endsAt"], started["endsAt"]) << "the end of the last run stays";
}

// The answers outside macOS differ in kind: asking for the permissions succeeds with null, while
// opening the settings is an error.
TEST_F(CommandsTest, ScreenPermissionCommands) {
    auto perms = call("screen_permissions");
    ASSERT_TRUE(perms.result.ok());
    EXPECT_TRUE(perms.result->is_null());
    auto settings = call("open_screen_recording_settings");
    ASSERT_FALSE(settings.result.ok());
    EXPECT_EQ(settings.result.error().text(), "dostępne tylko w macOS");
}

TEST_F(CommandsTest, UpdateCommandsAnswerInThePagesShapes) {
    // The cast is unchecked and relies on platform_doubles having put a FakeFacility behind the
    // updater interface. Swapping that double means changing this line and the one in the next
    // test.
    auto& facility = static_cast<tavrin::update::testing::FakeFacility&>(*services_->platform.updater);
    facility.check_result = std::optional<tavrin::update::FoundUpdate>(tavrin::update::testing::found("0.3.0"));
    auto found = tavrin::async::block_on(tavrin::app::cmd_check_for_update_now(*services_, json::object()));
    ASSERT_TRUE(found.ok()) << found.error().text();
    EXPECT_EQ(found->dump(), R"({"available":"0.3.0","current":"0.2.0"})");

    // A successful result holding an empty optional means there is no newer version, and the page
    // gets null for it. A failed check is an error instead, as the case after this one shows.
    facility.check_result = std::optional<tavrin::update::FoundUpdate>{};
    auto none = tavrin::async::block_on(tavrin::app::cmd_check_for_update_now(*services_, json::object()));
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(none->dump(), R"({"available":null,"current":"0.2.0"})");

    facility.check_result = tavrin::Error("HTTP 503");
    auto failed = tavrin::async::block_on(tavrin::app::cmd_check_for_update_now(*services_, json::object()));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text(), "sprawdzenie nieudane: HTTP 503");

    // The stored 0.3.0 installs; the double's restart fails, so the page hears why.
    facility.restart_result = tavrin::Error("no restart here");
    // Runs on the offer from the first check: neither the empty answer nor the failed check after
    // it made the app forget 0.3.0.
    auto installed = tavrin::async::block_on(tavrin::app::cmd_install_update(*services_, json::object()));
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().text(), "Restart nieudany: no restart here");
    // The install itself went through once; the command reports failure because of the restart
    // alone.
    EXPECT_EQ(facility.installs.load(), 1);
}

// Quitting (after the tray's item or the last window alike) lets an install
// that is changing files end first, and then starts nothing.
TEST_F(CommandsTest, StoppingWaitsForAnInstallThatIsChangingFiles) {
    auto& facility = static_cast<tavrin::update::testing::FakeFacility&>(*services_->platform.updater);
    facility.check_result = std::optional<tavrin::update::FoundUpdate>(tavrin::update::testing::found("0.3.0"));
    ASSERT_TRUE(tavrin::async::block_on(tavrin::app::cmd_check_for_update_now(*services_, json::object())).ok());
    // Read by the install thread, so it is declared before both futures: their destructors wait
    // for their threads, and this flag is destroyed after them.
    std::atomic<bool> release{false};
    facility.on_install = [&release] {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    // The explicit async policy forces a thread of its own. A deferred task would not start until
    // get, and the wait below would see no install.
    auto installed = std::async(std::launch::async, [this] {
        return tavrin::async::block_on(tavrin::app::cmd_install_update(*services_, json::object()));
    });
    // Stopping must begin once the install is under way; otherwise stop could come first and there
    // would be nothing to wait for. The hook holds the install at this point until release is set.
    ASSERT_TRUE(tavrin::test::eventually([&] { return facility.installs.load() == 1; }));

    auto stopped = std::async(std::launch::async, [this] { services_->stop(); });
    // A time-out is the wanted outcome: stop is still blocked by the held install. Had it returned
    // early, the status would be ready.
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release = true;
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto answer = installed.get();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().text(), "Program się zamyka — nowa wersja uruchomi się przy następnym uruchomieniu");
    // The files were changed, yet no restart was tried. The install command ends with an error
    // text that puts the new version off to the next start.
    EXPECT_EQ(facility.restarts.load(), 0);
}

TEST_F(CommandsTest, PluginCommandsStayClosedWhileCodeTasksAreOff) {
    // Asynchronous: the reply comes from a runtime task.
    auto run = [this](const std::string& name, json args) {
        return tavrin::test::dispatch_and_wait(*services_, name, std::move(args));
    };
    auto status = run("intellij_plugin_status", json::object());
    ASSERT_TRUE(status.ok());
    EXPECT_TRUE(status->is_null());
    // The paths are well formed, so the refusal comes from the plugin being unavailable and not
    // from the arguments.
    auto install = run("install_intellij_plugin", json{{"paths", json::array({"/x"})}});
    ASSERT_FALSE(install.ok());
    EXPECT_EQ(install.error().text(), "plugin not available for this school");
    // Without paths either the arguments or the availability may be what refuses the call, so the
    // failure alone is checked and not its text.
    EXPECT_FALSE(run("install_intellij_plugin", json::object()).ok());
}

}  // namespace
