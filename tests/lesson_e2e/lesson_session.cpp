/*
 * Runs one whole lesson around the real program: start() brings up the tray host, the student's
 * window, the sign-in and platform peers, the media server and a stub browser, then launches the
 * program, signs it in and puts it in the room. The other calls steer those peers over HTTP or
 * media commands and wait for the effect in recorded requests, media events or the log. Steps that
 * can fail return a reason as text, with an empty string for success. A mark is taken before an
 * action so that older events or log text cannot satisfy the wait after it.
 */
#include "lesson_e2e/lesson_session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>

#include "lib/http/client.h"
#include "support/child_process.h"
#include "support/eventually.h"
#include "support/netns.h"

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::kServerAddress;

const std::string kPeers = TAVRIN_PEERS_DIR;

// A request that gets no response yields the text "null", which still parses: the JSON null counts
// as empty and loops over it run zero times. The HTTP status is not looked at.
std::string http_call(const std::string& method, const std::string& url, const std::string& body = "") {
    http::Request r{method, url, {{"Content-Type", "application/json"}}, body};
    auto resp = http::Client().send_blocking(r);
    return resp ? resp->body : "null";
}

// Encodes without padding. bits counts the bits waiting beyond one full sextet, starting at -6 for
// none. For "M" (77) it reaches 2, so 77 >> 2 = 19 gives 'T' and bits drops to -4.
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
    // Leftover bits are padded with zeros on the right: for "M", (77 << 8) >> 4 = 1232, whose low
    // six bits are 16, giving "TQ". Input of a multiple of three bytes ends at -6 and adds
    // nothing.
    if (bits > -6) out.push_back(t[((val << 8) >> (bits + 8)) & 0x3F]);
    return out;
}

// A room token the test server reads without checking its signature.
std::string room_token(const std::string& identity) {
    const json claims = {{"sub", identity}, {"name", "Uczeń"}, {"video", {{"room", "room-e2e"}, {"roomJoin", true}}},
                         {"exp", std::time(nullptr) + 3600}};
    // Both JSON parts open with a brace and a quote, which encode to "eyJ"; the lesson road's
    // check for tokens in the log looks for that prefix. The third part is a constant, not
    // computed from the other two.
    return base64url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64url(claims.dump()) + ".c2lnbmF0dXJl";
}

// Counts without overlap: "aa" is found twice in "aaaa". The needle must not be empty, or the
// search position would not advance.
std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

std::int64_t wall_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// Pixels lie row by row, three bytes each: in a picture 4 wide, (1, 2) starts at byte 3 * (2 * 4 +
// 1) = 27. The caller keeps x and y inside the picture, as nothing is checked here.
Rgb Picture::at(int x, int y) const {
    const auto* p = reinterpret_cast<const std::uint8_t*>(rgb.data()) + 3 * (y * width + x);
    return {p[0], p[1], p[2]};
}

namespace {

// The index of the first of the file's first 40 frames with anything but
// black in it, read at a small size; nullopt when there is none yet.
std::optional<int> first_picture_index(const fs::path& ivf) {
    // One grey byte per pixel makes a frame 32 * 18 = 576 bytes, so 40 frames stay about 23 kB in
    // memory.
    constexpr int kW = 32, kH = 18;
    auto run = run_program({"ffmpeg", "-v", "error", "-i", ivf.string(), "-vsync", "0", "-frames:v", "40", "-vf",
                            "scale=" + std::to_string(kW) + ":" + std::to_string(kH), "-f", "rawvideo", "-pix_fmt",
                            "gray", "-"});
    if (run.status != 0) return std::nullopt;
    const std::size_t frame_bytes = kW * kH;
    // Takes whole frames only: 1200 bytes of output give frames 0 and 1, and the last 48 bytes are
    // ignored.
    for (std::size_t i = 0; (i + 1) * frame_bytes <= run.out.size(); ++i) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(run.out.data()) + i * frame_bytes;
        // Values up to 24 still pass for black, so slight coding noise in a black frame does not
        // make it a picture.
        if (std::any_of(p, p + frame_bytes, [](std::uint8_t v) { return v > 24; })) return static_cast<int>(i);
    }
    return std::nullopt;
}

}  // namespace

// Works in three steps: ffprobe gives the size, a small-scale pass finds the first frame that is
// not black, and a second pass decodes that frame in full. Any step may fail while the recording
// is still short, so nullopt also means "not yet" and the caller can poll.
std::optional<Picture> decode_first_picture(const fs::path& ivf, const fs::path& scratch) {
    const fs::path out = scratch / "frame.rgb";
    auto probe = run_program({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                              "stream=width,height", "-of", "csv=p=0", ivf.string()});
    int w = 0, h = 0;
    if (std::sscanf(probe.out.c_str(), "%d,%d", &w, &h) != 2 || w <= 0 || h <= 0) return std::nullopt;
    const auto index = first_picture_index(ivf);
    if (!index) return std::nullopt;
    // Both passes use -vsync 0, so frames are neither repeated nor dropped and the index means the
    // same frame in each. The backslash keeps the filter parser from taking the comma as a
    // separator between filters, and -y replaces the output of an earlier poll.
    auto run = run_program({"ffmpeg", "-v", "error", "-y", "-i", ivf.string(), "-vsync", "0", "-vf",
                            "select=eq(n\\," + std::to_string(*index) + ")", "-frames:v", "1", "-f", "rawvideo",
                            "-pix_fmt", "rgb24", out.string()});
    if (run.status != 0) return std::nullopt;
    Picture pic{w, h, read_file(out)};
    // A short file is refused here because at() indexes without a check; 1280x720, for instance,
    // needs exactly 2764800 bytes.
    if (pic.rgb.size() != static_cast<std::size_t>(3 * w * h)) return std::nullopt;
    return pic;
}

// The exit status is dropped, so a failed run shows only in the effect the caller then waits for.
void xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    (void)run_program(argv);
}

std::string LessonSession::missing_prerequisite() {
    if (!testing::g_netns_problem.empty()) return testing::g_netns_problem;
    if (!std::getenv("DISPLAY")) return "needs an X display";
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !fs::exists("/usr/bin/chromium") ||
        !node_modules_present(kPeers + "/oidc") || !node_modules_present(kPeers + "/fake-platform") ||
        !node_modules_present(kPeers + "/livekit-server")) {
        return "needs a D-Bus keyring, /usr/bin/chromium and npm ci in tests/peers";
    }
    return "";
}

// The process id keeps test processes running side by side out of each other's directory. Nothing
// is launched before start().
LessonSession::LessonSession()
    : scratch(fs::temp_directory_path() / ("tavrin-lesson-e2e-" + std::to_string(::getpid()))) {}

// The program goes first, while the tray host and media server it is connected to still exist. The
// scratch directory is left in place, with its logs and recordings.
LessonSession::~LessonSession() {
    app.reset();
    tray_host.reset();
    media.reset();
}

// The order matters: the peers must be listening before the program is launched, because their
// URLs go into its environment. On an early return the parts already started stay in their members
// until the destructor.
std::string LessonSession::start() {
    // A previous session in the same process used the same path, and its log or recording would
    // otherwise satisfy this session's waits.
    fs::remove_all(scratch);
    fs::create_directories(scratch / "run");
    // The XDG base directory rules want the runtime directory open to its owner alone.
    fs::permissions(scratch / "run", fs::perms::owner_all);

    // The desktop's notification area, where the app's tray item registers.
    auto host = tray::fakes::FakeStatusHost::start();
    if (!host) return "notification area: " + host.error().text();
    tray_host = std::move(*host);

    desktop = std::make_unique<StudentDesktop>();
    if (!eventually([&] { return desktop->ready(); })) return "the student's desktop window never showed";

    oidc = std::make_unique<NodePeer>(kPeers + "/oidc/server.mjs");
    platform = std::make_unique<NodePeer>(kPeers + "/fake-platform/server.mjs");
    if (oidc->port() == 0) return oidc->error();
    if (platform->port() == 0) return platform->error();
    std::string error;
    media = testing::PeerServer::start(kServerAddress, error, (scratch / "screen").string());
    if (!media) return error;
    admin = platform->url() + "/__admin";

    stub_browser = std::make_unique<StubBrowser>(scratch, scratch / "home");
    if (!stub_browser->error().empty()) return stub_browser->error();
    // HOME, the runtime directory and the configuration all point into scratch, so the user's own
    // settings stay out of the test; log_path() relies on this HOME. The x11 backend puts the
    // windows where xdotool and the probe can reach them.
    std::map<std::string, std::string> env{
        {"HOME", (scratch / "home").string()},
        {"XDG_RUNTIME_DIR", (scratch / "run").string()},
        {"TAVRIN_DESKTOP_CONFIG_DIR", (scratch / "cfg").string()},
        {"VITE_KEYCLOAK_URL", oidc->url()},
        {"VITE_BACKEND_URL", platform->url()},
        {"GDK_BACKEND", "x11"},
        {"NO_AT_BRIDGE", "1"},
    };
    // map::merge does not overwrite: where the stub browser names a variable already listed above,
    // the value above stays.
    env.merge(stub_browser->env());
    app = std::make_unique<RunningApp>(TAVRIN_DESKTOP_EXE, scratch, env);
    if (app->window().empty()) return "no main window\n" + read_file(scratch / "app.out");
    const std::string url = stub_browser->first_url_after([&] { app->click(kLoginX, kLoginY); });
    if (url.empty()) return "pressing \"Zaloguj się\" never opened the browser";
    auto browser = run_program({"node", kPeers + "/oidc/login.mjs", url, "lesson-" + std::to_string(::getpid())});
    if (browser.status != 0) return "sign-in: " + browser.out + browser.err;
    // An open connection is not enough; the newest one must also carry a frame from the program.
    if (!eventually([&] {
            auto c = json::parse(http_call("GET", admin + "/ws/connections"));
            return !c.empty() && c.back()["frames"].size() >= 1;
        })) {
        return "the push channel never came up\n" + app_log();
    }

    // The platform lists the lesson on every poll and pushes it once.
    token = room_token("student");
    const std::string room_url = this->room_url();
    const json lesson = {{"sessionId", kLesson},   {"lessonName", "Programowanie obiektowe — 3a"},
                         {"roomName", "room-e2e"}, {"livekitUrl", room_url},
                         {"livekitToken", token},  {"livekitExp", std::time(nullptr) + 3600},
                         {"participantIdentity", "student"}};
    // The replies are scripted before the push below, so a poll that follows the push finds the
    // same lesson, room and token.
    json listed = json::array();
    for (int i = 0; i < 50; ++i) listed.push_back({{"status", 200}, {"body", json::array({lesson}).dump()}});
    http_call("POST", admin + "/script",
              json{{"method", "GET"}, {"path", "/api/v1/lessons/active-for-desktop"}, {"replies", listed}}.dump());
    return announce_lesson();
}

// Valid once start() has the media server running, as the port is known only then. The address is
// not loopback, which libwebrtc ignores.
std::string LessonSession::room_url() const {
    return "ws://" + std::string(kServerAddress) + ":" + std::to_string(media->port());
}

// Used for the first join and again by drop_room(), with the token start() made. The mark keeps
// the channel event of an earlier join from counting as this one.
std::string LessonSession::announce_lesson() {
    const auto mark = media->mark();
    const std::string room_url = this->room_url();
    if (!push("session_active", {{"lessonId", kLesson},
                                 {"lessonName", "Programowanie obiektowe — 3a"},
                                 {"roomName", "room-e2e"},
                                 {"wsUrl", room_url},
                                 {"token", token},
                                 {"expiresAt", std::time(nullptr) + 3600},
                                 {"participantIdentity", "student"}})) {
        return "the push was not delivered";
    }
    if (!media->wait_for_event("server_channels_open", mark)) return "the lesson's room was never joined\n" + app_log();
    return "";
}

// Waits for both sides to see the end, the server's closed connection and the program's own log
// line, before announcing again. Lines are counted rather than sought past an offset because
// app_log() joins two files, so new text may land in the middle.
std::string LessonSession::drop_room() {
    const auto mark = media->mark();
    const auto ends_before = count_of(app_log(), "Room disconnected");
    media->command({{"cmd", "leave"}, {"reason", "UNKNOWN_REASON"}});
    if (!media->wait_for_event("signal_closed", mark)) return "the media server never closed the room's connection";
    // The program clears the room once it sees the end; the platform then
    // announces the lesson again.
    if (!eventually([&] { return count_of(app_log(), "Room disconnected") > ends_before; })) {
        return "the program never saw the room end\n" + app_log();
    }
    return announce_lesson();
}

// The platform's list keeps closed connections, so a reconnect shows as a longer list: with one
// before the drop, the wait needs a second that has carried a frame.
std::string LessonSession::drop_push() {
    const auto before = json::parse(http_call("GET", admin + "/ws/connections")).size();
    if (json::parse(http_call("POST", admin + "/ws/drop")).value("dropped", 0) < 1) return "no push connection was open";
    // Over drops in a row the program's back-off grows to 30 s.
    if (!eventually(
            [&] {
                auto c = json::parse(http_call("GET", admin + "/ws/connections"));
                return c.size() > before && c.back()["frames"].size() >= 1;
            },
            std::chrono::seconds(60))) {
        return "the push channel never came back\n" + app_log();
    }
    return "";
}

// Walks the whole consent path, from the pushed request to the first video frame at the teacher.
// The session id is derived from the request id, so "R-2" gives "CS-R-2", the id the tests expect
// in revocations. Each request in a session needs its own id, since platform_saw() would also
// match an earlier grant.
std::string LessonSession::grant_control(const std::string& request_id) {
    const std::string grant_path = "/lessons/" + kLesson + "/control-requests/" + request_id + "/grant";
    // Taken before the push, so this wait and the tests' later ones search only the log text
    // written since this request.
    request_log_mark = log_mark();
    http_call("POST", admin + "/script",
              json{{"method", "POST"},
                   {"path", "/api/v1" + grant_path},
                   {"replies", {{{"status", 200}, {"body", {{"controlSessionId", "CS-" + request_id}}}}}}}
                  .dump());
    if (!push("control_request", {{"lessonId", kLesson},
                                  {"controllerUserId", kTeacher},
                                  {"controllerName", "Pani Nowak"},
                                  {"requestId", request_id},
                                  {"timeoutSec", 60}})) {
        return "the push was not delivered";
    }
    std::optional<Window> consent;
    if (!eventually([&] { return (consent = probe.find_window(kConsentTitle)).has_value(); })) {
        return "the consent window never opened\n" + app_log();
    }
    // The page's buttons act on the request once the page has it.
    if (!log_says(R"(pending request handed to the page request_id=")" + request_id + "\"", request_log_mark)) {
        return "the consent page never asked for the request\n" + app_log();
    }
    // Marked before the click, as frames may arrive while the platform is still being polled for
    // the grant.
    const auto mark = media->mark();
    allowed_at_ms = wall_ms();
    xdotool({"mousemove", "--window", std::to_string(*consent), std::to_string(kAllowX), std::to_string(kAllowY),
             "click", "1"});
    if (!eventually([&] { return platform_saw("POST", grant_path); })) {
        return "the platform never saw the grant\n" + app_log();
    }
    auto frame = media->wait_for([](const json& e) { return e["ev"] == "vp8_frame"; }, mark);
    if (!frame) return "the teacher never received a VP8 frame\n" + peer_events(mark);
    ivf = (*frame)["file"].get<std::string>();
    // Keys go to the window with the focus, so the student's window takes it before a test sends
    // any.
    desktop->take_focus();
    return "";
}

// True when exactly one connection received the message; none, or more than one, is false. The
// counter runs across all types, which keeps event ids distinct within a session.
bool LessonSession::push(const std::string& type, const json& payload) {
    const json msg = {{"type", type}, {"event_id", type + "-" + std::to_string(++pushes_)}, {"payload", payload}};
    return json::parse(http_call("POST", admin + "/ws/push", msg.dump())).value("sent", 0) == 1;
}

void LessonSession::teacher_sends(const json& event) { sends_as(kTeacher, event); }

// Returns without waiting for the program to act, so the caller polls for the effect. The event
// travels as JSON text inside the command, and the sender may be empty.
void LessonSession::sends_as(const std::string& from, const json& event) {
    media->command({{"cmd", "send_data"}, {"kind", "reliable"}, {"from", from}, {"payload", event.dump()}});
}

bool LessonSession::announce(const std::string& identity) {
    const auto mark = media->mark();
    media->command({{"cmd", "announce"}, {"identity", identity}});
    return media->wait_for([&](const json& e) { return e["ev"] == "announced" && e["identity"] == identity; }, mark)
        .has_value();
}

// Compares the end of the path, so "/control-sessions/CS-R-1/revoke" matches with "/api/v1" in
// front. The length test comes first because the subtraction would wrap for a shorter path. Every
// recorded request is searched, old ones included.
bool LessonSession::platform_saw(const std::string& method, const std::string& path_end) const {
    for (const auto& r : json::parse(http_call("GET", admin + "/requests"))) {
        const std::string path = r.value("path", "");
        if (r.value("method", "") == method && path.size() >= path_end.size() &&
            path.compare(path.size() - path_end.size(), path_end.size(), path_end) == 0)
            return true;
    }
    return false;
}

// Gathers frames from dropped connections too, so reports sent before a reconnect are kept. Frames
// are raw text for the caller to parse.
std::vector<std::string> LessonSession::push_frames_sent() const {
    std::vector<std::string> out;
    for (const auto& c : json::parse(http_call("GET", admin + "/ws/connections"))) {
        for (const auto& f : c.value("frames", json::array())) out.push_back(f.get<std::string>());
    }
    return out;
}

json LessonSession::platform_requests() const { return json::parse(http_call("GET", admin + "/requests")); }

std::string LessonSession::app_log() const { return read_file(log_path()) + read_file(scratch / "app.out"); }

fs::path LessonSession::log_path() const { return scratch / "home/.local/state/tavrin-desktop/logs/main.log"; }

// A byte offset into the main log alone; it fits log_says(), not the joined text of app_log().
std::size_t LessonSession::log_mark() const { return read_file(log_path()).size(); }

bool LessonSession::log_says(const std::string& text, std::size_t mark, std::chrono::milliseconds bound) const {
    return eventually(
        [&] {
            // The file is read anew on each try. Text that begins before the mark does not count,
            // and a log no longer than the mark means nothing new yet.
            const std::string log = read_file(log_path());
            return log.size() > mark && log.find(text, mark) != std::string::npos;
        },
        bound);
}

// Takes a position from media->mark(). Each event is cut to 300 characters to keep failure
// messages readable.
std::string LessonSession::peer_events(std::size_t from) {
    std::string out;
    const auto events = media->events();
    for (std::size_t i = from; i < events.size(); ++i) out += events[i].dump().substr(0, 300) + "\n";
    return out;
}

// The menu is read again on each try, since items come and go with the program's state, and the
// click uses the id from the layout that held the label.
std::string LessonSession::click_tray(const std::string& label) {
    std::optional<std::int32_t> id;
    if (!eventually([&] {
            auto menu = tray_host->menu_layout();
            if (!menu) return false;
            const auto* node = tray::fakes::find_by_label(*menu, label);
            if (node) id = node->id;
            return node != nullptr;
        })) {
        return "no tray item \"" + label + "\"";
    }
    auto clicked = tray_host->click(*id);
    return clicked ? "" : clicked.error().text();
}

pid_t LessonSession::app_pid() const { return app->pid(); }

}  // namespace tavrin::test
