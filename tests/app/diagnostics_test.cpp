// The teacher's diagnostics over platform doubles: the report built from the
// live subsystems and the device commands, each to its log lines.
#include "support/platform_doubles.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "app/device_info.h"
#include "app/diagnostics.h"
#include "app/setup.h"
#include "lib/async/block_on.h"
#include "lib/log/log.h"
#include "platform/fake/fake_window_system.h"
#include "platform/fake/memory_credential_store.h"
#include "platform/fake/recording_opener.h"
#include "push/incoming.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace tavrin::app {
namespace {

using test::eventually;
using test::LogCapture;

// Builds the whole service graph through setup_app over fakes, then drives it at three depths: the
// report builders called directly, commands handed to on_device_command, and raw frames fed to
// push::handle_text. The fixture keeps its own pointers to the fake displays and to the services,
// so a test can change state under the subsystems and read the effect back. Many results are seen
// as log text, so a LogCapture has to exist before the step it watches. Coroutines run to their
// end in block_on; work that a frame starts elsewhere is polled for with eventually.
platform::MonitorRecord monitor(const char* device, std::int32_t x, bool primary) {
    return {.handle = {device}, .friendly_name = std::nullopt, .x = x, .y = 0, .width = 1920, .height = 1080,
            .primary = primary};
}

// The context, window system and opener are declared ahead of app_, which is built from them.
// Members are destroyed in reverse order, so the fixture lets go of the services first and the app
// is gone before those three.
class DiagnosticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        app_ = std::make_unique<shell::App>(context_, windows_, opener_);
        auto platform = test::platform_doubles(std::make_shared<platform::fake::MemoryCredentialStore>());
        // Taken before platform is moved into setup_app below. The cast is unchecked and relies on
        // platform_doubles supplying a FakeDisplays.
        displays_ = std::static_pointer_cast<platform::fake::FakeDisplays>(platform.displays);
        // The primary monitor is deliberately the second entry: a report that simply marked index
        // 0 as shared would fail.
        displays_->set_monitors(std::vector<platform::MonitorRecord>{monitor("\\\\.\\DISPLAY1", 0, false),
                                                                     monitor("\\\\.\\DISPLAY2", 1920, true)});
        auto services = setup_app(*app_, std::move(platform));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with a null
        // services_.
        ASSERT_TRUE(services.ok()) << services.error().text();
        services_ = *services;
    }

    // Returns only when the command's coroutine has finished, so callers count log lines straight
    // away. The ids are fixed to L1 and cmd-1, and no lesson is joined in this fixture.
    void run(const char* action, std::optional<std::uint32_t> display = std::nullopt) {
        async::block_on(on_device_command(services_, {"L1", "cmd-1", action, display}));
    }

    shell::AppContext context_ = shell::build_app_context();
    platform::FakeWindowSystem windows_;
    platform::fake::RecordingOpener opener_;
    std::unique_ptr<shell::App> app_;
    std::shared_ptr<platform::fake::FakeDisplays> displays_;
    std::shared_ptr<Services> services_;
};

TEST(OsVersion, FirstThreeNumbersOfTheKernelRelease) {
    // Reading stops at the first part that is not a number and zeros fill the rest: "6-rc1" gives
    // 6, then 6.0.0, and in "6.x.1" the final 1 is not picked up. A fourth number is dropped, and
    // text without a leading number gives no version.
    const struct {
        const char* release;
        std::optional<std::string> want;
    } cases[] = {
        {"6.1.0-18-amd64", "6.1.0"}, {"5.15.153.1-microsoft-standard-WSL2", "5.15.153"},
        {"6.8", "6.8.0"},            {"6-rc1", "6.0.0"},
        {"6.x.1", "6.0.0"},          {"", std::nullopt},
        {"linux-6.1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(os_version_from_release(c.release), c.want) << c.release;
}

TEST_F(DiagnosticsTest, ReportOutsideAnyRoomSharesThePrimaryDisplay) {
    const auto report = async::block_on(build_diag_report(services_)).to_json();
    EXPECT_EQ(report["consentState"], "idle");
    EXPECT_EQ(report["sharing"], false);
    EXPECT_FALSE(report.contains("display")) << "no current display yet";
    // Comparing the dumped text pins the whole object, so an additional member would fail too.
    EXPECT_EQ(report["livekit"].dump(), R"({"connectionState":"none"})");
    // Fatal, because the const JSON is indexed next and a missing element there would be undefined
    // behaviour.
    ASSERT_EQ(report["displays"].size(), 2u);
    EXPECT_EQ(report["displays"][0]["shared"], false);
    EXPECT_EQ(report["displays"][1]["shared"], true);
    EXPECT_EQ(report["os"], "linux");

    // With two monitors attached, index 99 matches neither, so the report falls back to the
    // primary at position 1.
    services_->selected_display->index = 99;  // no longer attached
    const auto again = async::block_on(build_diag_report(services_)).to_json();
    EXPECT_EQ(again["displays"][1]["shared"], true);
}

TEST_F(DiagnosticsTest, NoReportIsQueuedBeforeSignInAndNothingIsLogged) {
    LogCapture log;
    EXPECT_FALSE(async::block_on(queue_diag_report(services_, "L1", "cmd-1")));
    EXPECT_EQ(log.count("kolejka do serwera"), 0u);
}

TEST_F(DiagnosticsTest, DeviceCommandsAndTheirLines) {
    // Action names are case-sensitive: "log" gets as far as the upload, "LOG" is unsupported. With
    // no lesson joined, restart_share is logged by diagnostics and also turned down as meant for
    // another lesson.
    const struct {
        const char* action;
        std::optional<std::uint32_t> display;
        std::vector<const char*> lines;
    } cases[] = {
        {"restart_share", std::nullopt,
         {"restart_share: polecenie dotyczy innej lekcji — pomijam", "diagnostyka: wznowienie obrazu na prośbę nauczyciela"}},
        {"switch_display", std::nullopt, {"switch_display bez displayId — pomijam"}},
        {"LOG", std::nullopt, {"diagnostyka: nieobsługiwane polecenie"}},
        {"log", std::nullopt, {"diagnostyka: wysyłka logu nieudana"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        // A new capture for each command keeps the expected count at exactly one.
        LogCapture log;
        run(c.action, c.display);
        for (const char* line : c.lines) EXPECT_EQ(log.count(line), 1u) << line;
    }

    LogCapture log;
    // The start has to come first: the stop is then checked against a run that is really active.
    run("diag_start");
    EXPECT_TRUE(services_->diag->status().active);
    EXPECT_EQ(log.count("diagnostyka: raporty włączone przez nauczyciela"), 1u);
    run("diag_stop");
    EXPECT_FALSE(services_->diag->status().active);
    EXPECT_EQ(log.count("why=\"polecenie nauczyciela\""), 1u);
}

// Ids are the platform's choice: one of 256 KiB must not push the useful
// lines out of the log tail the teacher receives. Each frame goes the whole
// way, from the push channel's handler through the listeners to diagnostics,
// the room and the upload.
TEST_F(DiagnosticsTest, HugeIdsFromThePlatformAddOnlyABoundedAmountToTheLog) {
    const std::string huge_id(256 * 1024, 'L');
    const Uuid device = Uuid::new_v4();
    auto sessions = std::make_shared<async::AsyncLocked<lessons::SessionMap>>();
    push::FrameDedup dedup;
    // Each call makes a new context, but the device id, session map and dedup are shared, so the
    // frames behave like one connection's. The callback stub reports success without doing
    // anything.
    auto frame = [&](const std::string& type, const nlohmann::json& payload) {
        push::FrameContext ctx{*app_, device, sessions, [](std::string) -> async::Task<Status> { co_return Status{}; }};
        const nlohmann::json message = {
            {"op", "message"}, {"channel", "device:" + device.to_string()}, {"type", type}, {"payload", payload}};
        return async::block_on(push::handle_text(ctx, dedup, message.dump()));
    };
    auto command = [&](const std::string& action) {
        return frame("device_command", {{"lessonId", huge_id}, {"commandId", huge_id}, {"action", action}});
    };
    // Order matters at the end: diag_start begins the run that session_ended, carrying the same
    // lesson id, must switch off. No room is joined, so the room side logs that lesson as another
    // one.
    const struct {
        const char* name;
        std::function<Status()> send;
        const char* done;  // the last line it leads to
    } steps[] = {
        {"log upload", [&] { return command("log"); }, "diagnostyka: wysyłka logu nieudana"},
        {"restart_share", [&] { return command("restart_share"); }, "diagnostyka: wznowienie obrazu"},
        {"unknown action", [&] { return command(huge_id); }, "diagnostyka: nieobsługiwane polecenie"},
        {"diag_start", [&] { return command("diag_start"); }, "diagnostyka: raporty włączone"},
        {"session_ended", [&] { return frame("session_ended", {{"lessonId", huge_id}}); },
         "session_ended dotyczy innej lekcji"},
    };
    LogCapture log;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_TRUE(step.send().ok());
        // Waiting for the step's last line keeps its output from running into the next step and
        // makes the final size check cover everything. The failure text is cut to 4096 bytes.
        ASSERT_TRUE(eventually([&] { return log.count(step.done) == 1; })) << log.lines().substr(0, 4096);
    }
    EXPECT_EQ(log.count("diagnostyka: koniec lekcji — raporty wyłączone"), 1u) << "the run ended with its lesson";

    // A dozen lines, each holding a few cut ids.
    const std::string written = log.lines();
    // A single uncut id is 262144 bytes, 32 times this bound, so one leak anywhere in the steps
    // fails the test.
    EXPECT_LT(written.size(), 8u * 1024) << written.substr(0, 4096);
    std::istringstream lines(written);
    for (std::string line; std::getline(lines, line);) EXPECT_LT(line.size(), 1024u) << line.substr(0, 300);
    EXPECT_NE(written.find(std::string(log::kIdLimit, 'L') + "\xE2\x80\xA6"), std::string::npos)
        << "ids are cut as long texts are, with an ellipsis";
}

}  // namespace
}  // namespace tavrin::app
