#include "support/running_app.h"

#include <signal.h>

namespace tavrin::test {

std::map<std::string, std::string> loopback_only_environment() {
    // Port 9 (discard) has no listener here: such a request fails at once.
    const std::string nowhere = "http://127.0.0.1:9";
    return {{"http_proxy", nowhere}, {"https_proxy", nowhere}, {"no_proxy", "127.0.0.1,localhost,::1"}};
}

std::map<std::string, std::string> scratch_environment(const std::filesystem::path& root) {
    for (auto d : {"home", "state", "run", "config"}) std::filesystem::create_directories(root / d);
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    std::map<std::string, std::string> env{{"HOME", (root / "home").string()},
                                           {"XDG_STATE_HOME", (root / "state").string()},
                                           {"XDG_RUNTIME_DIR", (root / "run").string()},
                                           {"TAVRIN_DESKTOP_CONFIG_DIR", (root / "config").string()},
                                           {"NO_AT_BRIDGE", "1"},
                                           {"NO_COLOR", "1"}};
    env.merge(loopback_only_environment());
    return env;
}

RunningApp::RunningApp(const std::string& exe, const std::filesystem::path& scratch,
                       const std::map<std::string, std::string>& env)
    : process_(std::make_unique<ChildProcess>(std::vector<std::string>{exe},
                                              ChildOptions{.env = env,
                                                           .stdout_path = (scratch / "app.out").string(),
                                                           .inherit_stderr = true})) {}

RunningApp::~RunningApp() {
    // A clean end first, so the app can leave what it holds; killed if it does not end.
    process_->send_signal(SIGTERM);
    (void)process_->wait_for(std::chrono::seconds(10));
}

bool RunningApp::alive() { return process_->alive(); }

std::string RunningApp::window() {
    std::string id;
    eventually([&] {
        auto r = run_program({"xdotool", "search", "--onlyvisible", "--name", "Zadivavo Tavrin"}, std::chrono::seconds(5));
        // Keeps the first line of the output, so "111\n222\n" gives "111". Without a newline, find
        // returns npos and the whole text is kept; empty output leaves the id empty and the
        // polling goes on.
        id = r.out.substr(0, r.out.find('\n'));
        return !id.empty();
    });
    return id;
}

void RunningApp::click(int x, int y) {
    // With --window the coordinates count from the window's own corner, so the click does not
    // depend on where the window was placed.
    run_program({"xdotool", "mousemove", "--window", window(), std::to_string(x), std::to_string(y), "click", "1"},
                std::chrono::seconds(5));
}

std::string RunningApp::page_text() {
    const std::string w = window();
    // Bounded: a window that never takes the focus or a clipboard owner that
    // never answers fails this try, not the whole run.
    run_program({"xdotool", "windowfocus", w}, std::chrono::seconds(5));
    // The keys are sent to no named window and go to the one that has the focus, which is why
    // windowfocus comes first. The copy fills the CLIPBOARD selection that xclip reads next.
    run_program({"xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c"}, std::chrono::seconds(5));
    return run_program({"xclip", "-o", "-selection", "clipboard"}, std::chrono::seconds(5)).out;
}

pid_t RunningApp::pid() const { return process_->pid(); }

}  // namespace tavrin::test
