// The lesson road of the real program, end to end: signed in against the
// identity provider, the fake platform pushes an active lesson whose room is
// on the test media server (a real WebRTC peer playing the teacher), the
// teacher asks for control, "Pozwól" is pressed in the real consent window,
// and then the screen, the teacher's input, the student's clipboard and
// pointer travel; every kind of end must end control cleanly.
// Runs in a network namespace of its own (libwebrtc ignores loopback), under
// the CI's Xvfb and D-Bus keyring, with Debian's Chromium for the sign-in.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/http/client.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/media_peer.h"
#include "support/netns.h"
#include "support/node_peer.h"
#include "support/running_app.h"
#include "support/stub_browser.h"
#include "tray/fake_status_host.h"
// Xlib defines Status as a macro: after the headers that use the name.
#include "app/x11_probe.h"
#include "lesson_e2e/student_desktop.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::kServerAddress;
using testing::PeerServer;

const std::string kPeers = TAVRIN_PEERS_DIR;
const std::string kLesson = "5d6e7f80-1a2b-4c3d-8e9f-0a1b2c3d4e5f";
const std::string kTeacher = "teacher";
const std::string kConsentTitle = "Zadivavo Tavrin — prośba o sterowanie";
const std::string kBarTitle = "Zadivavo Tavrin — sterowanie aktywne";
const std::string kFrameTitle = "Zadivavo Tavrin — udostępnianie ekranu";
// "Pozwól" in the 380 x 420 consent window, and "Zatrzymaj" at the right end
// of the control bar (measured on the pages).
constexpr int kAllowX = 270, kAllowY = 385;
constexpr int kStopFromRight = 40, kStopY = 13;

std::string http_call(const std::string& method, const std::string& url, const std::string& body = "") {
    http::Request r{method, url, {{"Content-Type", "application/json"}}, body};
    auto resp = http::Client().send_blocking(r);
    return resp ? resp->body : "null";
}

std::string base64url(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    int val = 0, bits = -6;
    for (unsigned char c : in) {
        val = (val << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out.push_back(t[(val >> bits) & 0x3F]);
            bits -= 6;
        }
    }
    if (bits > -6) out.push_back(t[((val << 8) >> (bits + 8)) & 0x3F]);
    return out;
}

// A room token the test server reads without checking its signature.
std::string room_token(const std::string& identity) {
    const json claims = {{"sub", identity}, {"name", "Uczeń"}, {"video", {{"room", "room-e2e"}, {"roomJoin", true}}},
                         {"exp", std::time(nullptr) + 3600}};
    return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump()) + ".c2lnbmF0dXJl";
}

void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    (void)run_program(argv);
}

// The first decoded picture of an IVF file as RGB, with its size.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;
    Rgb at(int x, int y) const {
        const auto* p = reinterpret_cast<const std::uint8_t*>(rgb.data()) + 3 * (y * width + x);
        return {p[0], p[1], p[2]};
    }
};

std::optional<Picture> decode_first_frame(const fs::path& ivf, const fs::path& scratch) {
    const fs::path out = scratch / "frame.rgb";
    auto probe = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height", "-of", "csv=p=0", ivf.string()});
    int w = 0, h = 0;
    if (std::sscanf(probe.out.c_str(), "%d,%d", &w, &h) != 2 || w <= 0 || h <= 0) return std::nullopt;
    auto run = run_program({"ffmpeg", "-v", "error", "-y", "-i", ivf.string(), "-frames:v", "1", "-f", "rawvideo",
                            "-pix_fmt", "rgb24", out.string()});
    if (run.status != 0) return std::nullopt;
    Picture pic{w, h, read_file(out)};
    if (pic.rgb.size() != static_cast<std::size_t>(3 * w * h)) return std::nullopt;
    return pic;
}

bool near(Rgb a, Rgb b) { return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40; }

class LessonRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::g_netns_problem.empty()) GTEST_SKIP() << testing::g_netns_problem;
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display";
        if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !fs::exists("/usr/bin/chromium") ||
            !node_modules_present(kPeers + "/oidc") || !node_modules_present(kPeers + "/fake-platform")) {
            GTEST_SKIP() << "needs a D-Bus keyring, /usr/bin/chromium and npm ci in tests/peers";
        }
        scratch_ = fs::temp_directory_path() / ("tavrin-lesson-e2e-" + std::to_string(::getpid()));
        fs::remove_all(scratch_);
        fs::create_directories(scratch_ / "run");
        fs::permissions(scratch_ / "run", fs::perms::owner_all);

        // The desktop's notification area, where the app's tray item registers.
        auto host = tray::fakes::FakeStatusHost::start();
        ASSERT_TRUE(host) << host.error().text();
        tray_host_ = std::move(*host);

        desktop_ = std::make_unique<StudentDesktop>();
        ASSERT_TRUE(eventually([&] { return desktop_->ready(); })) << "the student's desktop window never showed";

        oidc_ = std::make_unique<NodePeer>(kPeers + "/oidc/server.mjs");
        platform_ = std::make_unique<NodePeer>(kPeers + "/fake-platform/server.mjs");
        ASSERT_NE(oidc_->port(), 0) << oidc_->error();
        ASSERT_NE(platform_->port(), 0) << platform_->error();
        std::string error;
        media_ = PeerServer::start(kServerAddress, error, (scratch_ / "screen").string());
        ASSERT_TRUE(media_) << error;
        admin_ = platform_->url() + "/__admin";

        stub_browser_ = std::make_unique<StubBrowser>(scratch_, scratch_ / "home");
        ASSERT_EQ(stub_browser_->error(), "");
        std::map<std::string, std::string> env{
            {"HOME", (scratch_ / "home").string()},
            {"XDG_RUNTIME_DIR", (scratch_ / "run").string()},
            {"TAVRIN_DESKTOP_CONFIG_DIR", (scratch_ / "cfg").string()},
            {"VITE_KEYCLOAK_URL", oidc_->url()},
            {"VITE_BACKEND_URL", platform_->url()},
            {"GDK_BACKEND", "x11"},
            {"NO_AT_BRIDGE", "1"},
        };
        env.merge(stub_browser_->env());
        app_ = std::make_unique<RunningApp>(TAVRIN_DESKTOP_EXE, scratch_, env);
        ASSERT_FALSE(app_->window().empty()) << read_file(scratch_ / "app.out");
        const std::string url = stub_browser_->first_url_after([&] { app_->click(kLoginX, kLoginY); });
        ASSERT_NE(url, "") << "pressing \"Zaloguj się\" never opened the browser";
        auto browser = run_program({"node", kPeers + "/oidc/login.mjs", url, "lesson-" + std::to_string(::getpid())});
        ASSERT_EQ(browser.status, 0) << browser.out;
        ASSERT_TRUE(eventually([&] {
            auto c = json::parse(http_call("GET", admin_ + "/ws/connections"));
            return !c.empty() && c.back()["frames"].size() >= 1;
        })) << "the push channel never came up\n" << app_log();

        token_ = room_token("student");
        const json lesson = {{"sessionId", kLesson}, {"lessonName", "Programowanie obiektowe — 3a"},
                             {"roomName", "room-e2e"},
                             {"livekitUrl", "ws://" + std::string(kServerAddress) + ":" + std::to_string(media_->port())},
                             {"livekitToken", token_}, {"livekitExp", std::time(nullptr) + 3600},
                             {"participantIdentity", "student"}};
        json listed = json::array();
        for (int i = 0; i < 50; ++i) listed.push_back({{"status", 200}, {"body", json::array({lesson}).dump()}});
        http_call("POST", admin_ + "/script",
                  json{{"method", "GET"}, {"path", "/api/v1/lessons/active-for-desktop"}, {"replies", listed}}.dump());
        push("session_active", {{"lessonId", kLesson}, {"lessonName", "Programowanie obiektowe — 3a"},
                                {"roomName", "room-e2e"},
                                {"wsUrl", "ws://" + std::string(kServerAddress) + ":" + std::to_string(media_->port())},
                                {"token", token_}, {"expiresAt", std::time(nullptr) + 3600},
                                {"participantIdentity", "student"}});
        ASSERT_TRUE(media_->wait_for_event("server_channels_open")) << "the lesson's room was never joined\n"
                                                                     << app_log();
    }

    void TearDown() override {
        app_.reset();
        tray_host_.reset();
        media_.reset();
        if (!HasFailure() && !IsSkipped()) fs::remove_all(scratch_);
    }

    void push(const std::string& type, const json& payload) {
        const json msg = {{"type", type}, {"event_id", type + "-" + std::to_string(++pushes_)}, {"payload", payload}};
        ASSERT_EQ(json::parse(http_call("POST", admin_ + "/ws/push", msg.dump()))["sent"], 1);
    }

    std::string app_log() const {
        return read_file(scratch_ / "home/.local/state/tavrin-desktop/logs/main.log") + read_file(scratch_ / "app.out");
    }

    std::string peer_events(std::size_t from) {
        std::string out;
        const auto events = media_->events();
        for (std::size_t i = from; i < events.size(); ++i) out += events[i].dump().substr(0, 300) + "\n";
        return out;
    }

    json platform_requests() const { return json::parse(http_call("GET", admin_ + "/requests")); }

    bool platform_saw(const std::string& method, const std::string& path_end) const {
        for (const auto& r : platform_requests()) {
            const std::string path = r.value("path", "");
            if (r.value("method", "") == method && path.size() >= path_end.size() &&
                path.compare(path.size() - path_end.size(), path_end.size(), path_end) == 0)
                return true;
        }
        return false;
    }

    // The teacher asks, the student presses "Pozwól"; returns once the
    // platform has the grant and the teacher has a first frame.
    void grant_control(const std::string& request_id) {
        const std::string grant_path = "/lessons/" + kLesson + "/control-requests/" + request_id + "/grant";
        http_call("POST", admin_ + "/script",
                  json{{"method", "POST"}, {"path", "/api/v1" + grant_path},
                       {"replies", {{{"status", 200}, {"body", {{"controlSessionId", "CS-" + request_id}}}}}}}
                      .dump());
        push("control_request", {{"lessonId", kLesson}, {"controllerUserId", kTeacher},
                                 {"controllerName", "Pani Nowak"}, {"requestId", request_id}, {"timeoutSec", 60}});
        std::optional<Window> consent;
        ASSERT_TRUE(eventually([&] { return (consent = probe_.find_window(kConsentTitle)).has_value(); }))
            << "the consent window never opened\n" << app_log();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the page paints its buttons
        const auto mark = media_->mark();
        xdotool({"mousemove", "--window", std::to_string(*consent), std::to_string(kAllowX), std::to_string(kAllowY),
                 "click", "1"});
        ASSERT_TRUE(eventually([&] { return platform_saw("POST", grant_path); }))
            << "the platform never saw the grant\n" << app_log();
        ASSERT_TRUE(media_->wait_for([](const json& e) { return e["ev"] == "vp8_frame"; }, mark))
            << "the teacher never received a VP8 frame\n" << peer_events(mark);
        ivf_ = (*media_->wait_for_event("vp8_frame", mark))["file"].get<std::string>();
        desktop_->take_focus();
    }

    void teacher_sends(const json& event) {
        media_->command({{"cmd", "send_data"}, {"kind", "reliable"}, {"from", kTeacher}, {"payload", event.dump()}});
    }

    // Whatever ended control: no screen track, no overlays, nothing held,
    // no token in the logs.
    void expect_control_ended(std::size_t mark, bool app_left = false) {
        EXPECT_TRUE(media_->wait_for(
            [app_left](const json& e) {
                if (app_left) return e["ev"] == "client_leave" || e["ev"] == "signal_closed";
                return e["ev"] == "offer" && e["video_sending"] == 0;
            },
            mark))
            << "the screen track was not unpublished\n" << app_log();
        EXPECT_TRUE(eventually([&] {
            return !probe_.find_window(kBarTitle) && !probe_.find_window(kFrameTitle);
        })) << "an overlay window stayed open";
        const auto held = held_input();
        EXPECT_TRUE(held.keycodes.empty()) << held.keycodes.size() << " keys still held";
        EXPECT_EQ(held.buttons, 0u) << "a pointer button is still held";
        const std::string log = app_log();
        EXPECT_EQ(log.find(token_), std::string::npos) << "room token in the log";
        EXPECT_EQ(log.find("eyJ"), std::string::npos) << "a JSON web token in the log";
    }

    // Clicks the tray menu item with that text.
    void click_tray(const std::string& label) {
        std::optional<std::int32_t> id;
        ASSERT_TRUE(eventually([&] {
            auto menu = tray_host_->menu_layout();
            if (!menu) return false;
            const auto* node = tray::fakes::find_by_label(*menu, label);
            if (node) id = node->id;
            return node != nullptr;
        })) << "no tray item \"" << label << "\"";
        ASSERT_TRUE(tray_host_->click(*id));
    }

    fs::path scratch_;
    std::unique_ptr<tray::fakes::FakeStatusHost> tray_host_;
    std::unique_ptr<StudentDesktop> desktop_;
    std::unique_ptr<NodePeer> oidc_, platform_;
    std::unique_ptr<PeerServer> media_;
    std::unique_ptr<StubBrowser> stub_browser_;
    std::unique_ptr<RunningApp> app_;
    X11Probe probe_;
    std::string admin_, token_, ivf_;
    int pushes_ = 0;
};

TEST_F(LessonRoad, SharesTheDisplayTakesTheTeachersInputAndMirrorsBack) {
    grant_control("R-1");
    // The frame shows the student's display: its four quadrants.
    std::optional<Picture> pic;
    ASSERT_TRUE(eventually([&] { return (pic = decode_first_frame(ivf_, scratch_)).has_value(); }))
        << "the recorded VP8 could not be decoded";
    for (auto [fx, fy] : {std::pair{0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}}) {
        const int x = static_cast<int>(fx * pic->width), y = static_cast<int>(fy * pic->height);
        const Rgb want = quadrant_colour(static_cast<int>(fx * desktop_->width()),
                                         static_cast<int>(fy * desktop_->height()), desktop_->width(),
                                         desktop_->height());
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
    teacher_sends({{"t", "paste"}, {"text", "Ala ma kota 123"}, {"mode", "type"}, {"seq", 6}, {"ts", 6}});
    StudentDesktop::Seen seen;
    EXPECT_TRUE(eventually([&] {
        seen = desktop_->seen();
        return seen.text.find("qAla ma kota 123") != std::string::npos && !seen.releases.empty();
    })) << "typed: '" << seen.text << "'\n" << app_log();
    ASSERT_FALSE(seen.motions.empty());
    EXPECT_NEAR(seen.motions.back().first, desktop_->width() * 3 / 4, 2);
    EXPECT_NEAR(seen.motions.back().second, desktop_->height() * 3 / 4, 2);
    EXPECT_EQ(seen.presses, std::vector<int>{1});

    // The student's clipboard and pointer reach the teacher.
    auto mark = media_->mark();
    // xclip serves the text for as long as it runs.
    ChildProcess clipboard_owner({"sh", "-c", "printf 'notatka ucznia' | xclip -selection clipboard -quiet"});
    EXPECT_TRUE(media_->wait_for(
        [](const json& e) {
            return e["ev"] == "data" && e["payload"].get<std::string>().find("\"clipboard_changed\"") !=
                                            std::string::npos &&
                   e["payload"].get<std::string>().find("notatka ucznia") != std::string::npos;
        },
        mark))
        << "the clipboard never reached the teacher\n" << app_log();
    mark = media_->mark();
    xdotool({"mousemove", "300", "200"});
    EXPECT_TRUE(media_->wait_for(
        [](const json& e) {
            return e["ev"] == "data" && e["payload"].get<std::string>().find("\"cursor_pos\"") != std::string::npos;
        },
        mark))
        << "the pointer never reached the teacher\n" << app_log();

    // The teacher ends control with a data message.
    mark = media_->mark();
    teacher_sends({{"t", "consent_revoke"}, {"seq", 7}, {"ts", 7}});
    expect_control_ended(mark);
    EXPECT_TRUE(eventually([&] { return platform_saw("POST", "/control-sessions/CS-R-1/revoke"); }));
}

// Every other way control ends, each from a fresh grant.
enum class End { BarStop, CtrlEsc, TrayStop, ServerRevoke, LessonEnds, Logout, Quit };

class LessonRoadEnds : public LessonRoad, public ::testing::WithParamInterface<End> {};

TEST_P(LessonRoadEnds, EndsControlCleanly) {
    grant_control("R-2");
    // The teacher holds a key and a button when the end comes.
    teacher_sends({{"t", "mousedown"}, {"x", 0.9}, {"y", 0.9}, {"button", 0}, {"seq", 1}, {"ts", 1}});
    teacher_sends({{"t", "keydown"}, {"code", "ShiftLeft"}, {"key", "Shift"}, {"seq", 2}, {"ts", 2}});
    ASSERT_TRUE(eventually([&] { return !desktop_->seen().presses.empty(); })) << app_log();
    const auto mark = media_->mark();
    switch (GetParam()) {
        case End::BarStop: {
            auto bar = probe_.find_window(kBarTitle);
            ASSERT_TRUE(bar);
            auto g = probe_.geometry(*bar);
            ASSERT_TRUE(g);
            xdotool({"mousemove", "--window", std::to_string(*bar), std::to_string(g->width - kStopFromRight),
                     std::to_string(kStopY), "click", "1"});
            break;
        }
        case End::CtrlEsc: {
            auto bar = probe_.find_window(kBarTitle);
            ASSERT_TRUE(bar);
            xdotool({"mousemove", "--window", std::to_string(*bar), "20", std::to_string(kStopY), "click", "1"});
            xdotool({"keydown", "--window", std::to_string(*bar), "ctrl+Escape"});
            std::this_thread::sleep_for(std::chrono::milliseconds(2300));
            xdotool({"keyup", "--window", std::to_string(*bar), "ctrl+Escape"});
            break;
        }
        case End::TrayStop:
            click_tray("Zatrzymaj udostępnianie");
            break;
        case End::Quit:
            click_tray("Zakończ");
            break;
        case End::ServerRevoke:
            push("control_revoke", {{"lessonId", kLesson}, {"reason", "teacher_stopped"},
                                    {"controlSessionId", "CS-R-2"}});
            break;
        case End::LessonEnds:
            push("session_ended", {{"lessonId", kLesson}});
            break;
        case End::Logout:
            app_->click(kLogoutX, kLogoutY);
            break;
    }
    expect_control_ended(mark, GetParam() == End::Quit);
    if (GetParam() == End::Quit) {
        EXPECT_TRUE(eventually([&] { return !app_->alive(); })) << "the program did not end";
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
