// The lesson road of the real program, end to end: signed in against the
// identity provider, the fake platform pushes an active lesson whose room is
// on the test media server (a real WebRTC peer playing the teacher), the
// teacher asks for control, "Pozwól" is pressed in the real consent window,
// and then the screen, the teacher's input, the student's clipboard and
// pointer travel; every kind of end must end control cleanly.
// Runs in a network namespace of its own (libwebrtc ignores loopback), under
// the CI's Xvfb and D-Bus keyring, with Debian's Chromium for the sign-in.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/eventually.h"
#include "lesson_e2e/lesson_session.h"
#include "lesson_e2e/lesson_test.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The middle row of the control bar's pill.
constexpr int kStopY = 13;

// The x of the middle of "Zatrzymaj" in the bar, found on screen: the widest
// white run along a row above the pill's text (the button is white on the
// red pill); none while the pill is not painted.
std::optional<int> stop_button_x(X11Probe& probe, Window bar) {
    const auto g = probe.geometry(bar);
    if (!g || g->height < 5) return std::nullopt;
    const auto px = probe.grab(*g);
    constexpr unsigned kRow = 4;
    if (px.size() < static_cast<std::size_t>(g->width) * (kRow + 1)) return std::nullopt;
    int best_start = 0, best_len = 0, run = 0;
    for (int x = 0; x < static_cast<int>(g->width); ++x) {
        const auto p = px[kRow * g->width + x];
        const bool white = ((p >> 16) & 0xff) > 200 && ((p >> 8) & 0xff) > 200 && (p & 0xff) > 200;
        run = white ? run + 1 : 0;
        if (run > best_len) {
            best_len = run;
            best_start = x - run + 1;
        }
    }
    if (best_len < 30) return std::nullopt;
    return best_start + best_len / 2;
}

bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40; }

class LessonRoad : public LessonTest {
protected:
    void grant_control(const std::string& request_id) { ASSERT_EQ(s_->grant_control(request_id), ""); }
    void teacher_sends(const json& event) { s_->teacher_sends(event); }
    std::string app_log() const { return s_->app_log(); }
    bool platform_saw(const std::string& method, const std::string& path) const { return s_->platform_saw(method, path); }

    // Whatever ended control: no screen track, no overlays, nothing held,
    // no token in the logs.
    void expect_control_ended(std::size_t mark, bool app_left = false) {
        const bool unpublished = s_->media->wait_for(
            [app_left](const json& e) {
                if (app_left) return e["ev"] == "client_leave" || e["ev"] == "signal_closed";
                return e["ev"] == "offer" && e["video_sending"] == 0;
            },
            mark).has_value();
        if (!unpublished) (void)run_program({"/usr/bin/import", "-window", "root", (s_->scratch / "screen.png").string()});
        EXPECT_TRUE(unpublished) << "the screen track was not unpublished (screen: " << (s_->scratch / "screen.png")
                                 << ")\n" << app_log();
        EXPECT_TRUE(eventually([&] {
            return !s_->probe.find_window(kBarTitle) && !s_->probe.find_window(kFrameTitle);
        })) << "an overlay window stayed open";
        const auto held = held_input();
        EXPECT_TRUE(held.keycodes.empty()) << held.keycodes.size() << " keys still held";
        EXPECT_EQ(held.buttons, 0u) << "a pointer button is still held";
        const std::string log = app_log();
        EXPECT_EQ(log.find(s_->token), std::string::npos) << "room token in the log";
        EXPECT_EQ(log.find("eyJ"), std::string::npos) << "a JSON web token in the log";
    }
};

TEST_F(LessonRoad, SharesTheDisplayTakesTheTeachersInputAndMirrorsBack) {
    // Copied before sharing starts: the one text the mirror never sends.
    s_->desktop->own_clipboard("tekst sprzed udostępnienia");
    grant_control("R-1");
    // The frame shows the student's display: its four quadrants.
    std::optional<Picture> pic;
    ASSERT_TRUE(eventually([&] { return (pic = decode_first_picture(s_->ivf, s_->scratch)).has_value(); }))
        << "the recorded VP8 could not be decoded";
    for (auto [fx, fy] : {std::pair{0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
        const int x = static_cast<int>(fx * pic->width), y = static_cast<int>(fy * pic->height);
        const Rgb want = quadrant_colour(static_cast<int>(fx * s_->desktop->width()),
                                         static_cast<int>(fy * s_->desktop->height()), s_->desktop->width(),
                                         s_->desktop->height());
        const Rgb got = pic->at(x, y);
        EXPECT_TRUE(near(got, want)) << "at " << fx << "," << fy << ": " << int(got.r) << "," << int(got.g) << ","
                                     << int(got.b);
    }

    // The teacher's pointer and keys reach the student's window.
    teacher_sends({{"t", "mousemove"}, {"x", 0.75}, {"y", 0.75}, {"seq", 1}, {"ts", 1}});
    teacher_sends({{"t", "mousedown"}, {"x", 0.75}, {"y", 0.75}, {"button", 0}, {"seq", 2}, {"ts", 2}});
    teacher_sends({{"t", "mouseup"}, {"x", 0.75}, {"y", 0.75}, {"button", 0}, {"seq", 3}, {"ts", 3}});
    teacher_sends({{"t", "keydown"}, {"code", "KeyQ"}, {"key", "q"}, {"seq", 4}, {"ts", 4}});
    teacher_sends({{"t", "keyup"}, {"code", "KeyQ"}, {"key", "q"}, {"seq", 5}, {"ts", 5}});
    // Layout keys only: characters typed through spare keycodes (capitals,
    // other alphabets) are the layout tests' subject, against a client that
    // follows every keymap change.
    teacher_sends({{"t", "paste"}, {"text", "ala ma kota 123"}, {"mode", "type"}, {"seq", 6}, {"ts", 6}});
    StudentDesktop::Seen seen;
    EXPECT_TRUE(eventually([&] {
        seen = s_->desktop->seen();
        return seen.text.find("qala ma kota 123") != std::string::npos && !seen.releases.empty();
    })) << "typed: '" << seen.text << "'\n" << app_log();
    ASSERT_FALSE(seen.motions.empty());
    EXPECT_NEAR(seen.motions.back().first, s_->desktop->width() * 3 / 4, 2);
    EXPECT_NEAR(seen.motions.back().second, s_->desktop->height() * 3 / 4, 2);
    EXPECT_EQ(seen.presses, std::vector<int>{1});

    // The student's clipboard and pointer reach the teacher.
    auto mark = s_->media->mark();
    // The mirror's first read of the clipboard is its starting point: the
    // student copies something new once it was made.
    ASSERT_TRUE(eventually([&] { return s_->desktop->clipboard_reads() > 0; }))
        << "the clipboard was never read\n" << app_log();
    s_->desktop->own_clipboard("notatka ucznia");
    auto clipboard_sent = [](const std::string& text) {
        return [text](const json& e) {
            if (e["ev"] != "data") return false;
            const std::string payload = e["payload"].get<std::string>();
            return payload.find("\"clipboard_changed\"") != std::string::npos &&
                   payload.find(text) != std::string::npos;
        };
    };
    EXPECT_TRUE(s_->media->wait_for(clipboard_sent("notatka ucznia"), mark))
        << "the clipboard never reached the teacher\n" << app_log();
    const auto events = s_->media->events();
    EXPECT_TRUE(std::none_of(events.begin(), events.end(), clipboard_sent("tekst sprzed udostępnienia")))
        << "the text copied before sharing reached the teacher";
    mark = s_->media->mark();
    xdotool({"mousemove", "300", "200"});
    EXPECT_TRUE(s_->media->wait_for(
        [](const json& e) {
            return e["ev"] == "data" && e["payload"].get<std::string>().find("\"cursor_pos\"") != std::string::npos;
        },
        mark))
        << "the pointer never reached the teacher\n" << app_log();

    // The teacher ends control with a data message.
    mark = s_->media->mark();
    teacher_sends({{"t", "consent_revoke"}, {"seq", 7}, {"ts", 7}});
    expect_control_ended(mark);
    EXPECT_TRUE(eventually([&] { return platform_saw("POST", "/control-sessions/CS-R-1/revoke"); }));
}

// Every other way control ends, each from a fresh grant.
enum class End { BarStop, CtrlEsc, TrayStop, ServerRevoke, LessonEnds, Logout, Quit };

// The teacher's diagnostics over the push channel: reports every 5 s while
// they are on, none after the stop, and the log tail on request.
TEST_F(LessonRoad, TeacherDiagnosticsReportAndTheLogTail) {
    auto reports = [&] {
        std::vector<json> out;
        for (const auto& f : s_->push_frames_sent()) {
            const json frame = json::parse(f, nullptr, false);
            if (frame.is_object() && frame.value("type", "") == "diag_report") out.push_back(frame["payload"]);
        }
        return out;
    };
    auto command = [&](const char* id, const char* action) {
        return s_->push("device_command", {{"lessonId", kLesson}, {"commandId", id}, {"action", action}});
    };
    ASSERT_TRUE(command("D-1", "diag_start"));
    ASSERT_TRUE(eventually([&] { return reports().size() >= 2; }, std::chrono::seconds(20))) << app_log();
    const auto first = reports();
    EXPECT_EQ(first[0]["lessonId"], kLesson);
    EXPECT_EQ(first[0]["commandId"], "D-1");
    // The first report may be out before the room's connect returned.
    const json& report = first.back()["report"];
    EXPECT_EQ(report["consentState"], "idle");
    EXPECT_EQ(report["sharing"], false);
    EXPECT_EQ(report["livekit"]["connectionState"], "connected");
    EXPECT_EQ(report["os"], "linux");
    EXPECT_FALSE(report["displays"].empty());

    ASSERT_TRUE(command("D-2", "diag_stop"));
    ASSERT_TRUE(eventually([&] { return app_log().find("diagnostyka: raporty wyłączone") != std::string::npos; }));
    const auto stopped_at = reports().size();

    ASSERT_TRUE(command("D-3", "log"));
    const std::string logs_path = "/api/v1/lessons/" + kLesson + "/desktop/logs";
    json upload;
    ASSERT_TRUE(eventually([&] {
        for (const auto& r : s_->platform_requests()) {
            if (r.value("method", "") == "POST" && r.value("path", "") == logs_path) upload = r;
        }
        return upload.is_object();
    })) << app_log();
    EXPECT_EQ(upload["headers"]["x-command-id"], "D-3");
    EXPECT_EQ(upload["headers"]["content-type"], "text/plain; charset=utf-8");
    EXPECT_NE(upload["body"].get<std::string>().find("diagnostyka: raporty włączone przez nauczyciela"),
              std::string::npos);
    EXPECT_EQ(reports().size(), stopped_at) << "no report after the stop";
}

class LessonRoadEnds : public LessonRoad, public ::testing::WithParamInterface<End> {};

TEST_P(LessonRoadEnds, EndsControlCleanly) {
    grant_control("R-2");
    // The teacher holds a key, and a button unless the student's own pointer
    // ends control (a held button would keep the student's click).
    const bool student_clicks = GetParam() == End::BarStop || GetParam() == End::CtrlEsc;
    teacher_sends({{"t", "mousemove"}, {"x", 0.9}, {"y", 0.9}, {"seq", 1}, {"ts", 1}});
    if (!student_clicks) teacher_sends({{"t", "mousedown"}, {"x", 0.9}, {"y", 0.9}, {"button", 0}, {"seq", 2}, {"ts", 2}});
    teacher_sends({{"t", "keydown"}, {"code", "ShiftLeft"}, {"key", "Shift"}, {"seq", 3}, {"ts", 3}});
    ASSERT_TRUE(eventually([&] {
        const auto seen = s_->desktop->seen();
        return student_clicks ? !seen.motions.empty() : !seen.presses.empty();
    })) << app_log();
    ASSERT_TRUE(eventually([&] { return !held_input().keycodes.empty(); })) << "the teacher's key is not held";
    const auto mark = s_->media->mark();
    switch (GetParam()) {
        case End::BarStop: {
            ASSERT_TRUE(s_->log_says(kBarListens, s_->request_log_mark)) << "the bar's page never ran\n" << app_log();
            // The bar moves once the page has measured its pill (and again
            // when its fonts are in): a press that went beside the button is
            // tried again where the button is now.
            bool stopped = false;
            for (int attempt = 0; attempt < 3 && !stopped; ++attempt) {
                std::optional<Window> bar;
                std::optional<int> button;
                ASSERT_TRUE(eventually([&] {
                    bar = s_->probe.find_window(kBarTitle);
                    return bar && (button = stop_button_x(s_->probe, *bar)).has_value();
                })) << "no stop button on the bar";
                xdotool({"mousemove", "--window", std::to_string(*bar), std::to_string(*button),
                         std::to_string(kStopY), "click", "1"});
                stopped = eventually([&] { return !s_->probe.find_window(kBarTitle); }, std::chrono::seconds(3));
            }
            break;
        }
        case End::CtrlEsc: {
            ASSERT_TRUE(s_->log_says(kBarListens, s_->request_log_mark)) << "the bar's page never ran\n" << app_log();
            std::optional<Window> bar;
            ASSERT_TRUE(eventually([&] { return (bar = s_->probe.find_window(kBarTitle)).has_value(); }));
            // A click hands the bar the keyboard; with no window manager here
            // the test does what one would.
            xdotool({"mousemove", "--window", std::to_string(*bar), "20", std::to_string(kStopY), "click", "1"});
            xdotool({"windowfocus", "--sync", std::to_string(*bar)});
            // Held until the bar is gone, however late the page's two-second
            // timer fires on a busy machine; the page itself checks the two
            // seconds (a shorter hold is its unit tests' case).
            xdotool({"keydown", "ctrl+Escape"});
            const bool closed = eventually([&] { return !s_->probe.find_window(kBarTitle); });
            xdotool({"keyup", "ctrl+Escape"});
            ASSERT_TRUE(closed) << "holding Ctrl+Escape did not end control\n" << app_log();
            break;
        }
        case End::TrayStop:
            ASSERT_EQ(s_->click_tray("Zatrzymaj udostępnianie"), "");
            break;
        case End::Quit:
            ASSERT_EQ(s_->click_tray("Zakończ"), "");
            break;
        case End::ServerRevoke:
            ASSERT_TRUE(s_->push("control_revoke", {{"lessonId", kLesson}, {"reason", "teacher_stopped"},
                                    {"controlSessionId", "CS-R-2"}}));
            break;
        case End::LessonEnds:
            ASSERT_TRUE(s_->push("session_ended", {{"lessonId", kLesson}}));
            break;
        case End::Logout:
            // The page may still be re-rendering its top bar: press until it logs out.
            for (int attempt = 0; attempt < 5; ++attempt) {
                s_->app->click(kLogoutX, kLogoutY);
                if (eventually([&] { return app_log().find(R"(reason="logout")") != std::string::npos; },
                               std::chrono::seconds(2)))
                    break;
            }
            break;
    }
    // A lesson's end, logout and quitting leave the room: the track ends with
    // the connection.
    const End end = GetParam();
    expect_control_ended(mark, end == End::Quit || end == End::LessonEnds || end == End::Logout);
    if (GetParam() == End::Quit) {
        EXPECT_TRUE(eventually([&] { return !s_->app->alive(); })) << "the program did not end";
        EXPECT_TRUE(platform_saw("POST", "/control-sessions/CS-R-2/revoke"));
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, LessonRoadEnds,
                         ::testing::Values(End::BarStop, End::CtrlEsc, End::TrayStop, End::ServerRevoke,
                                           End::LessonEnds, End::Logout, End::Quit),
                         [](const auto& info) {
                             switch (info.param) {
                                 case End::BarStop: return std::string("BarStop");
                                 case End::CtrlEsc: return std::string("CtrlEsc");
                                 case End::TrayStop: return std::string("TrayStop");
                                 case End::Quit: return std::string("Quit");
                                 case End::ServerRevoke: return std::string("ServerRevoke");
                                 case End::LessonEnds: return std::string("LessonEnds");
                                 case End::Logout: return std::string("Logout");
                             }
                             return std::string("Unknown");
                         });

}  // namespace
}  // namespace tavrin::test
