/*
 * Starts a program as a child process with a chosen environment and drives its window from outside
 * through xdotool and xclip. The constructor forks and returns without waiting for a window;
 * window() does the polling, and click() and page_text() go through it on each call. The
 * destructor sends SIGTERM and waits, so the next start does not overlap this one.
 */
#include "identity_e2e/running_app.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "identity_e2e/node_peer.h"

extern char** environ;

namespace tavrin::test {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

RunningApp::RunningApp(const std::string& exe, const std::filesystem::path& scratch,
                       const std::map<std::string, std::string>& env) {
    // The child's environment and output file are prepared before fork: the
    // child of a threaded process may only make async-signal-safe calls.
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
        std::string kv = *e;
        auto eq = kv.find('=');
        // Split at the first '=' so "A=b=c" gives A the value "b=c"; an entry without '=' is
        // dropped.
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    std::vector<std::string> entries;
    for (const auto& [k, v] : merged) entries.push_back(k + "=" + v);
    // These pointers lead into the strings of `entries`, which must not change or go away before
    // execve.
    std::vector<char*> envp;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string out = (scratch / "app.out").string();
    // O_APPEND keeps what an earlier start wrote to the same scratch directory. O_CLOEXEC closes
    // this descriptor at execve, while the dup2 copy on standard output stays open.
    const int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    char* const argv[] = {const_cast<char*>(exe.c_str()), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
        if (out_fd >= 0) ::dup2(out_fd, STDOUT_FILENO);
        ::execve(exe.c_str(), argv, envp.data());
        ::_exit(127);
    }
    if (out_fd >= 0) ::close(out_fd);
}

RunningApp::~RunningApp() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

bool RunningApp::alive() { return ::waitpid(pid_, nullptr, WNOHANG) == 0; }

std::string RunningApp::window() {
    std::string id;
    eventually([&] {
        // xdotool prints one id per line and the first is taken; no match leaves the id empty and
        // polling goes on.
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
