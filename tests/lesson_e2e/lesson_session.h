// A signed-in student in a lesson, for end-to-end tests and benchmarks: the
// real program against the identity provider, the fake platform (which lists
// and pushes the lesson) and the test media server as the teacher, with the
// student's desktop window and the notification area. Everything runs in the
// caller's network namespace and X display.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/media_peer.h"
#include "support/node_peer.h"
#include "support/running_app.h"
#include "support/stub_browser.h"
#include "tray/fake_status_host.h"
// Xlib defines Status as a macro: after the headers that use the name.
#include "app/x11_probe.h"
#include "lesson_e2e/student_desktop.h"

namespace tavrin::test {

inline const std::string kLesson = "5d6e7f80-1a2b-4c3d-8e9f-0a1b2c3d4e5f";
inline const std::string kTeacher = "teacher";
inline const std::string kConsentTitle = "Zadivavo Tavrin — prośba o sterowanie";
inline const std::string kBarTitle = "Zadivavo Tavrin — sterowanie aktywne";
inline const std::string kFrameTitle = "Zadivavo Tavrin — udostępnianie ekranu";
// The shell's line once the control bar's page has run its script: its keys
// and its stop button act from then on.
// "Pozwól" in the 380 x 420 consent window (measured on the page).
inline constexpr int kAllowX = 270, kAllowY = 385;
inline const std::string kBarListens = R"(page listens label="overlay" event="overlay:show")";

// The first decoded picture of an IVF file that is not all black, as RGB,
// with its size. A new track carries black frames until the first captured
// frame reaches the media library; those are not the screen.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;
    Rgb at(int x, int y) const;
};
std::optional<Picture> decode_first_picture(const std::filesystem::path& ivf, const std::filesystem::path& scratch);

void xdotool(const std::vector<std::string>& args);

class LessonSession {
public:
    // Why the environment cannot run these tests, or empty.
    static std::string missing_prerequisite();

    LessonSession();
    ~LessonSession();

    // Signs in and has the pushed lesson's room joined; the error, or empty.
    std::string start();
    // The teacher asks, the student presses "Pozwól"; returns once the
    // platform has the grant and the teacher a first frame; the error, or empty.
    std::string grant_control(const std::string& request_id);

    // The platform pushes the lesson; returns once its room is joined; the
    // error, or empty.
    std::string announce_lesson();
    // The media server ends the room's connection and the platform announces
    // the lesson again; returns once the room is joined anew.
    std::string drop_room();
    // The platform cuts every push connection; returns once the program is
    // subscribed again.
    std::string drop_push();

    bool push(const std::string& type, const nlohmann::json& payload);
    void teacher_sends(const nlohmann::json& event);
    // A data message on the reliable channel naming `from` as its sender
    // (empty: none, as the media server's own messages).
    void sends_as(const std::string& from, const nlohmann::json& event);
    // The media server tells the student's room that `identity` joined.
    bool announce(const std::string& identity);
    bool platform_saw(const std::string& method, const std::string& path_end) const;
    std::string app_log() const;
    // The length of the program's log file now: a mark for `log_says`.
    std::size_t log_mark() const;
    // Waits for a line of the program's log after `mark` that contains `text`.
    bool log_says(const std::string& text, std::size_t mark = 0,
                  std::chrono::milliseconds bound = std::chrono::seconds(30)) const;
    // Every text frame the program sent on any push connection, in order.
    std::vector<std::string> push_frames_sent() const;
    // Every request the platform received: {method, path, headers, body}.
    nlohmann::json platform_requests() const;
    std::string peer_events(std::size_t from);
    // Clicks the tray menu item with that text; the error, or empty.
    std::string click_tray(const std::string& label);
    // The program's process, for its resource use.
    pid_t app_pid() const;

    std::filesystem::path scratch;
    std::unique_ptr<tray::fakes::FakeStatusHost> tray_host;
    std::unique_ptr<StudentDesktop> desktop;
    std::unique_ptr<NodePeer> oidc, platform;
    std::unique_ptr<testing::PeerServer> media;
    std::unique_ptr<StubBrowser> stub_browser;
    std::unique_ptr<RunningApp> app;
    X11Probe probe;
    std::string admin, token, ivf;
    // Wall-clock milliseconds of the last press of "Pozwól".
    std::int64_t allowed_at_ms = 0;
    // The log's mark before the last request for control.
    std::size_t request_log_mark = 0;

private:
    std::filesystem::path log_path() const;
    std::string room_url() const;

    int pushes_ = 0;
};

}  // namespace tavrin::test
