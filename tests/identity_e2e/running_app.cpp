#include "identity_e2e/running_app.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "identity_e2e/node_peer.h"

namespace tavrin::test {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

RunningApp::RunningApp(const std::string& exe, const std::filesystem::path& scratch,
                       const std::map<std::string, std::string>& env) {
    pid_ = ::fork();
    if (pid_ == 0) {
        for (auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
        const std::string out = (scratch / "app.out").string();
        FILE* f = std::freopen(out.c_str(), "a", stdout);
        (void)f;
        ::execl(exe.c_str(), exe.c_str(), nullptr);
        ::_exit(127);
    }
}

RunningApp::~RunningApp() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

bool RunningApp::alive() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

std::string RunningApp::window() {
    std::string id;
    eventually([&] {
        auto r = run_program({"xdotool", "search", "--onlyvisible", "--name", "Zadivavo Tavrin"});
        id = r.out.substr(0, r.out.find('\n'));
        return !id.empty();
    });
    return id;
}

void RunningApp::click(int x, int y) {
    run_program({"xdotool", "mousemove", "--window", window(), std::to_string(x), std::to_string(y), "click", "1"});
}

std::string RunningApp::page_text() {
    const std::string w = window();
    // Bounded: a window that never takes the focus or a clipboard owner that
    // never answers fails this try, not the whole run.
    run_program({"timeout", "5", "xdotool", "windowfocus", w});
    run_program({"timeout", "5", "xdotool", "key", "--clearmodifiers", "ctrl+a", "ctrl+c"});
    return run_program({"timeout", "5", "xclip", "-o", "-selection", "clipboard"}).out;
}

}  // namespace tavrin::test
