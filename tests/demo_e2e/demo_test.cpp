// The demo's one path: the orchestrator starts the stand-ins and the
// program, the student signs in, and the teacher's page in Chromium asks for
// control, shows the student's screen, clicks into it and gives control up.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lesson_e2e/lesson_session.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/running_app.h"
#include "support/stub_browser.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The orchestrator's terminal: lines read as they come, each kept.
class DemoTerminal {
public:
    DemoTerminal(const fs::path& dir, const StubBrowser& stub)
        : process_(std::vector<std::string>{"node", "--no-warnings", TAVRIN_DEMO_SCRIPT, "--exe", TAVRIN_DESKTOP_EXE,
                                            "--dir", dir.string(), "--no-open"},
                   ChildOptions{.env = stub.env(), .unset_env = {"LD_PRELOAD"}, .inherit_stderr = true}) {}

    // The rest of the first line from now on that contains `text`; empty
    // when the terminal ends or stays silent.
    std::string wait_for(const std::string& text) {
        while (auto line = process_.read_line(std::chrono::seconds(60))) {
            seen_ += *line + "\n";
            if (auto at = line->find(text); at != std::string::npos) return line->substr(at + text.size()) + " ";
        }
        return "";
    }
    const std::string& seen() const { return seen_; }
    ChildProcess& process() { return process_; }

private:
    ChildProcess process_;
    std::string seen_;
};

// The teacher's browser (teacher_browser.mjs): one JSON answer per command.
class TeacherBrowser {
public:
    explicit TeacherBrowser(const std::string& url)
        : process_(std::vector<std::string>{"node", "--no-warnings", TAVRIN_TEACHER_BROWSER, url},
                   ChildOptions{.unset_env = {"LD_PRELOAD"}, .inherit_stderr = true, .stdin_pipe = true}) {}

    // Its browser closes once no more commands can come.
    ~TeacherBrowser() {
        process_.close_stdin();
        (void)process_.wait_for(std::chrono::seconds(20));
    }
    TeacherBrowser(const TeacherBrowser&) = delete;
    TeacherBrowser& operator=(const TeacherBrowser&) = delete;

    bool ready() { return read().value("ready", false); }
    json operator()(json cmd) {
        process_.write_stdin(cmd.dump() + "\n");
        return read();
    }

private:
    json read() {
        auto line = process_.read_line(std::chrono::seconds(60));
        return line ? json::parse(*line, nullptr, false) : json{{"error", "the browser said nothing"}};
    }
    ChildProcess process_;
};

bool near(const json& rgb, const Rgb& want) {
    auto close = [](int a, int b) { return std::abs(a - b) <= 40; };
    return close(rgb[0], want.r) && close(rgb[1], want.g) && close(rgb[2], want.b);
}

TEST(Demo, TheTeacherPageControlsTheStudentsScreen) {
    if (auto missing = LessonSession::missing_prerequisite(); !missing.empty()) GTEST_SKIP() << missing;
    const fs::path scratch = fs::temp_directory_path() / ("tavrin-demo-e2e-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    const fs::path dir = scratch / "demo";
    StudentDesktop desktop;
    ASSERT_TRUE(eventually([&] { return desktop.ready(); }));
    // The orchestrator gives the program <dir>/home's XDG folders, where the stub registers.
    StubBrowser stub(scratch, dir / "home");
    ASSERT_EQ(stub.error(), "");
    auto demo = std::make_unique<DemoTerminal>(dir, stub);
    const std::string page = demo->wait_for("teacher's page: ");
    ASSERT_FALSE(page.empty()) << demo->seen();
    const std::string url = page.substr(0, page.find(' '));
    const std::string log = (dir / "home/.local/state/tavrin-desktop/logs/main.log").string();

    // The student signs in as the terminal says.
    std::string window;
    ASSERT_TRUE(eventually([&] {
        auto r = run_program({"xdotool", "search", "--onlyvisible", "--name", "Zadivavo Tavrin"}, std::chrono::seconds(5));
        window = r.out.substr(0, r.out.find('\n'));
        return !window.empty();
    })) << "no main window\n" << demo->seen();
    const std::string login_url = stub.first_url_after([&] {
        xdotool({"mousemove", "--window", window, std::to_string(kLoginX), std::to_string(kLoginY), "click", "1"});
    });
    ASSERT_FALSE(login_url.empty()) << "pressing \"Zaloguj się\" never opened the browser";
    auto signin = run_program({"node", std::string(TAVRIN_PEERS_DIR) + "/oidc/login.mjs", login_url, "uczen"});
    ASSERT_EQ(signin.status, 0) << signin.out << signin.err;
    for (const char* step : {"signed in as", "paired", "push channel connected", "lesson joined"}) {
        ASSERT_FALSE(demo->wait_for(step).empty()) << step << "\n" << demo->seen() << read_file(log);
    }

    TeacherBrowser teacher(url);
    ASSERT_TRUE(teacher.ready());
    X11Probe probe;
    ASSERT_FALSE(teacher({{"cmd", "press"}, {"text", "Poproś o sterowanie"}}).contains("error"));
    std::optional<Window> consent;
    ASSERT_TRUE(eventually([&] { return (consent = probe.find_window(kConsentTitle)).has_value(); }))
        << "the consent window never opened\n" << demo->seen();
    ASSERT_TRUE(eventually([&] { return read_file(log).find("pending request handed to the page") != std::string::npos; }));
    xdotool({"mousemove", "--window", std::to_string(*consent), std::to_string(kAllowX), std::to_string(kAllowY),
             "click", "1"});
    for (const char* step : {"control granted", "sharing"}) {
        ASSERT_FALSE(demo->wait_for(step).empty()) << step << "\n" << demo->seen() << read_file(log);
    }

    // The page's video shows the student's four quadrants.
    const json points = json::array({{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}});
    json seen;
    EXPECT_TRUE(eventually(
        [&] {
            seen = teacher({{"cmd", "pixels"}, {"points", points}});
            if (seen.value("width", 0) == 0) return false;
            for (std::size_t i = 0; i < points.size(); ++i) {
                const int x = static_cast<int>(points[i][0].get<double>() * desktop.width());
                const int y = static_cast<int>(points[i][1].get<double>() * desktop.height());
                if (!near(seen["rgb"][i], quadrant_colour(x, y, desktop.width(), desktop.height()))) return false;
            }
            return true;
        },
        std::chrono::seconds(60)))
        << "the page's video: " << seen.dump();

    // A click on the page reaches the student's window where it points.
    desktop.take_focus();
    ASSERT_FALSE(teacher({{"cmd", "click"}, {"x", 0.75}, {"y", 0.25}}).contains("error"));
    StudentDesktop::Seen got;
    EXPECT_TRUE(eventually([&] { return !(got = desktop.seen()).presses.empty(); })) << read_file(log);
    if (!got.motions.empty()) {
        EXPECT_NEAR(got.motions.back().first, desktop.width() * 3 / 4, 8);
        EXPECT_NEAR(got.motions.back().second, desktop.height() / 4, 8);
    }
    EXPECT_EQ(got.presses, std::vector<int>{1});

    // Giving control up closes the student's overlays.
    ASSERT_TRUE(probe.find_window(kBarTitle).has_value()) << "no control bar while control is granted";
    ASSERT_FALSE(teacher({{"cmd", "press"}, {"text", "Oddaj sterowanie"}}).contains("error"));
    EXPECT_FALSE(demo->wait_for("control revoked").empty()) << demo->seen();
    EXPECT_TRUE(eventually([&] {
        return !probe.find_window(kBarTitle).has_value() && !probe.find_window(kFrameTitle).has_value();
    })) << read_file(log);

    // The demo ends what it started.
    demo->process().send_signal(SIGTERM);
    EXPECT_NE(demo->process().exit_code(std::chrono::seconds(20)), -1);
    if (!HasFailure()) fs::remove_all(scratch);
}

}  // namespace
}  // namespace tavrin::test
