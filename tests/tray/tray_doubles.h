// Stand-ins for what the tray's clicks reach: the window host and the
// consent and room managers, each call recorded as one line.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/display.h"
#include "platform/displays.h"
#include "shell/window_host.h"
#include "tray/tray_actions.h"

namespace tavrin::tray::fakes {

// A 1920x1080 monitor at (x, 0).
inline platform::MonitorRecord monitor(std::string device, std::int32_t x, bool primary) {
    platform::MonitorRecord m;
    m.handle.device = std::move(device);
    m.x = x;
    m.width = 1920;
    m.height = 1080;
    // Nothing here keeps a list to one primary monitor; that is up to the test building it.
    m.primary = primary;
    return m;
}

// Records show_window() calls; the other operations give fixed answers and leave no trace.
class RecordingWindows final : public shell::WindowHost {
public:
    void show_window(const std::string& label) override {
        std::lock_guard lock(mu);
        shown.push_back(label);
    }
    // Any label counts as an existing window, so code that asks first takes the path for a window
    // already built.
    bool window_exists(const std::string&) override { return true; }
    Status build_window(const platform::WindowSettings&) override { return {}; }
    Status close_window_by_label(const std::string&) override { return {}; }
    Status place_window(const std::string&, int, int, int, int) override { return {}; }
    Status set_click_through(const std::string&) override { return {}; }
    int window_scale(const std::string&) override { return 1; }
    Status destroy_window_by_label(const std::string&) override { return {}; }
    // Runs `fn` at once on the calling thread, so its effects are there on return. The lock is not
    // held, so `fn` may call show_window().
    void run_on_main(std::function<void()> fn) override { fn(); }
    Status reveal_window(const std::string&) override { return {}; }

    std::vector<std::string> shown_windows() {
        std::lock_guard lock(mu);
        return shown;
    }

    std::mutex mu;
    std::vector<std::string> shown;
};

// Stands in for the consent and room managers: records each call as a line.
struct Collaborators {
    std::vector<std::string> calls() {
        std::lock_guard lock(mu);
        return log;
    }
    void record(std::string call) {
        std::lock_guard lock(mu);
        log.push_back(std::move(call));
    }
    void set_pending(std::optional<PendingRequest> request) {
        std::lock_guard lock(mu);
        pending = std::move(request);
    }

    // The callbacks keep `this` and, for the display, a reference to `cell`, so both must outlive
    // them. The coroutine lambdas read their captures from the closure, so the returned
    // TrayActions must also stay alive while a task runs.
    TrayActions actions(capture::SelectedDisplay& cell) {
        TrayActions a;
        a.pending_request = [this]() -> async::Task<std::optional<PendingRequest>> {
            std::lock_guard lock(mu);
            // Answers with a copy and keeps the request: granting or denying does not clear it,
            // only set_pending() changes it.
            co_return pending;
        };
        a.grant = [this](std::string id) -> async::Task<Status> {
            // Logged before answering, so a test that sets a failing grant_result still sees the
            // call. grant_result is read without the lock; set it before the click.
            record("grant " + id);
            co_return grant_result;
        };
        a.deny = [this](std::string id) -> async::Task<void> {
            record("deny " + id);
            co_return;
        };
        a.revoke_control = [this](std::string reason) -> async::Task<void> {
            record("revoke " + reason);
            co_return;
        };
        a.select_display = [this, &cell](std::uint32_t n) -> async::Task<void> {
            // Written before the line is logged, so a test that finds "select 2" in calls() also
            // finds the new index.
            cell.index = n;  // what the room manager does with the shared cell
            record("select " + std::to_string(n));
            co_return;
        };
        // A plain function, not a task; it logs the code and the test process goes on.
        a.exit_app = [this](int code) { record("exit " + std::to_string(code)); };
        return a;
    }

    std::mutex mu;
    std::vector<std::string> log;
    std::optional<PendingRequest> pending;
    Status grant_result;
};
}  // namespace tavrin::tray::fakes
