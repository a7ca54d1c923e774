// The teacher's "switch_display" while the screen is shared: the student has
// two monitors (the left and right halves of one X screen, each painted in
// colours of its own by the student's desktop window), the left one is
// shared, and after the command the teacher's media peer receives the right
// one; the command's state report reaches the platform on the push channel.
// The monitors are made on an X server of this program's own, so the shared
// display of the other end-to-end tests never changes.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/eventually.h"
#include "support/netns.h"
#include "lesson_e2e/lesson_session.h"
#include "lesson_e2e/lesson_test.h"
#include "overlay/x_server.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr int kScreenWidth = 1920, kScreenHeight = 1080;

// One X screen, two monitors side by side; the left one is the primary.
class TwoMonitors : public ::testing::Environment {
public:
    void SetUp() override {
        if (!testing::g_netns_problem.empty()) return;  // the tests skip themselves
        ASSERT_TRUE(overlay::test::XServer::start(kScreenWidth, kScreenHeight)) << "Xvfb did not start";
        for (const auto& args : {std::vector<std::string>{"xrandr", "--setmonitor", "*TAVRIN-LEFT",
                                                          "960/254x1080/286+0+0", "screen"},
                                 std::vector<std::string>{"xrandr", "--setmonitor", "TAVRIN-RIGHT",
                                                          "960/254x1080/286+960+0", "none"}}) {
            const auto run = run_program(args);
            ASSERT_EQ(run.status, 0) << run.err;
        }
    }
};

[[maybe_unused]] const auto* const kTwoMonitors = ::testing::AddGlobalTestEnvironment(new TwoMonitors);

bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40; }

std::string rgb_text(Rgb c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}

// Whether the picture is the monitor whose left edge is at `monitor_x` (and
// half the screen wide): its upper and lower halves in the desktop's colours
// there. Points stay clear of the sharing frame, the control bar and the
// main window (centred on the primary monitor).
std::string shows_monitor(const Picture& pic, int monitor_x) {
    std::string wrong;
    for (auto [fx, fy] : {std::pair{0.1, 0.3}, {0.9, 0.3}, {0.1, 0.75}, {0.9, 0.75}}) {
        const int sx = monitor_x + static_cast<int>(fx * kScreenWidth / 2), sy = static_cast<int>(fy * kScreenHeight);
        const Rgb want = quadrant_colour(sx, sy, kScreenWidth, kScreenHeight);
        const Rgb got = pic.at(static_cast<int>(fx * pic.width), static_cast<int>(fy * pic.height));
        if (!near(got, want)) wrong += " at " + std::to_string(fx) + "," + std::to_string(fy) + ": " + rgb_text(got);
    }
    return wrong;
}

class SwitchDisplay : public LessonTest {
protected:
    bool command(const json& fields) {
        json payload = {{"lessonId", kLesson}};
        payload.update(fields);
        return s_->push("device_command", payload);
    }

    // The "diag_report" payloads the platform received for the command `id`.
    std::vector<json> reports_of(const std::string& id) const {
        std::vector<json> out;
        for (const auto& f : s_->push_frames_sent()) {
            const json frame = json::parse(f, nullptr, false);
            if (frame.is_object() && frame.value("type", "") == "diag_report" &&
                frame["payload"].value("commandId", "") == id)
                out.push_back(frame["payload"]);
        }
        return out;
    }
};

TEST_F(SwitchDisplay, TheTeacherReceivesTheOtherMonitorAndItsReport) {
    // What the teacher learns of the displays: their ids, and which is shared.
    ASSERT_TRUE(command({{"commandId", "D-1"}, {"action", "diag_start"}}));
    std::vector<json> reports;
    ASSERT_TRUE(eventually([&] { return !(reports = reports_of("D-1")).empty(); })) << s_->app_log();
    ASSERT_TRUE(command({{"commandId", "D-2"}, {"action", "diag_stop"}}));
    const json displays = reports.front()["report"]["displays"];
    ASSERT_EQ(displays.size(), 2u) << displays.dump();
    json left, right;
    for (const auto& d : displays) (d["shared"] == true ? left : right) = d;
    ASSERT_TRUE(left.is_object() && right.is_object()) << "the primary display is not the shared one: "
                                                       << displays.dump();
    EXPECT_EQ(right["width"], kScreenWidth / 2);
    EXPECT_EQ(right["height"], kScreenHeight);

    ASSERT_EQ(s_->grant_control("R-1"), "");
    std::optional<Picture> pic;
    ASSERT_TRUE(eventually([&] { return (pic = decode_first_picture(s_->ivf, s_->scratch)).has_value(); }));
    EXPECT_EQ(shows_monitor(*pic, 0), "") << "the shared picture is not the left monitor";

    const auto mark = s_->media->mark();
    ASSERT_TRUE(command({{"commandId", "S-1"}, {"action", "switch_display"}, {"displayId", right["id"]}}));
    // The screen is published again, from the other monitor.
    auto frame = s_->media->wait_for(
        [&](const json& e) { return e["ev"] == "vp8_frame" && e["file"] != s_->ivf; }, mark);
    ASSERT_TRUE(frame) << "no frame of a new screen track\n" << s_->peer_events(mark) << s_->app_log();
    const std::string switched = (*frame)["file"].get<std::string>();
    ASSERT_TRUE(eventually([&] { return (pic = decode_first_picture(switched, s_->scratch)).has_value(); }));
    EXPECT_EQ(shows_monitor(*pic, kScreenWidth / 2), "") << "the teacher does not see the right monitor";

    // One state report for the command, taken after the switch.
    ASSERT_TRUE(eventually([&] { return !(reports = reports_of("S-1")).empty(); })) << s_->app_log();
    const json& payload = reports.front();
    EXPECT_EQ(payload["lessonId"], kLesson);
    const json& report = payload["report"];
    EXPECT_EQ(report["sharing"], true);
    ASSERT_EQ(report["displays"].size(), 2u);
    for (const auto& d : report["displays"]) EXPECT_EQ(d["shared"], d["id"] == right["id"]) << d.dump();
    EXPECT_EQ(report["display"].get<std::string>().rfind(right["name"].get<std::string>(), 0), 0u)
        << report["display"] << " names another display than " << right["name"];
    EXPECT_EQ(reports_of("S-1").size(), 1u) << "one report per command";
}

}  // namespace
}  // namespace tavrin::test
