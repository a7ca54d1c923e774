// The real program started under the test's X display, and the few things
// end-to-end tests do with its main window: find it, click in it, read its
// text back through the clipboard.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "support/child_process.h"
#include "support/eventually.h"

namespace tavrin::test {

// "Zaloguj się" in the signed-out view of the 420 x 560 main window, and
// "Wyloguj" in its top bar (measured on the page).
inline constexpr int kLoginX = 210, kLoginY = 345;
inline constexpr int kLogoutX = 325, kLogoutY = 25;

// Settings that make the program's web client send every request for an
// outside address to a closed loopback port, so a test never reaches the
// built-in update or plugin feeds; loopback addresses are asked directly.
std::map<std::string, std::string> loopback_only_environment();

// The environment of a program whose home, state, runtime (0700) and
// configuration folders lie under `root` (created here as home/, state/,
// run/ and config/); no colour codes, no accessibility bus, no outside address.
std::map<std::string, std::string> scratch_environment(const std::filesystem::path& root);

class RunningApp {
public:
    // Starts `exe` with `env` added; its standard output goes to scratch/app.out.
    RunningApp(const std::string& exe, const std::filesystem::path& scratch,
               const std::map<std::string, std::string>& env);
    ~RunningApp();
    RunningApp(const RunningApp&) = delete;
    RunningApp& operator=(const RunningApp&) = delete;

    bool alive();
    pid_t pid() const;
    // The main window's X id, once it is mapped ("" when it never is).
    std::string window();
    void click(int x, int y);
    // The page's visible text: focus, select all, copy, read the clipboard.
    std::string page_text();

private:
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace tavrin::test
