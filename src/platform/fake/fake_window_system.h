// A window system without windows for the shell's tests: records what it is
// asked, lets the test play the pages, and runs posted work only when told.
#pragma once

#include <array>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_system.h"

namespace tavrin::platform {

class FakeWindowSystem : public WindowSystem {
public:
    struct FakeWindow {
        WindowSettings settings;
        std::string page_url;
        WindowCallbacks callbacks;
        bool shown = false, focused = false, unminimized = false;
        bool click_through = false;
        std::optional<std::array<int, 4>> geometry;  // x, y, width, height
    };
    struct Dispatched {
        std::string label;
        std::uint64_t handler;
        std::string event_json;
    };
    struct Reply {
        std::string label;
        std::string envelope_json;
    };

    FakeWindowSystem();

    void set_asset_provider(AssetProvider provider) override;
    void set_external_url_handler(std::function<void(const std::string&)> handler) override;
    void set_default_icon(const std::vector<std::uint8_t>& rgba, int size) override;
    Status create_window(const WindowSettings& settings, const std::string& page_url,
                         WindowCallbacks callbacks) override;
    bool has_window(const std::string& label) const override;
    Status show(const std::string& label) override;
    Status unminimize(const std::string& label) override;
    Status focus(const std::string& label) override;
    Status close(const std::string& label) override;  // the page agrees at once
    Status destroy(const std::string& label) override;
    Status set_geometry(const std::string& label, int x, int y, int width, int height) override;
    int scale_factor(const std::string&) const override { return scale; }
    Status set_click_through(const std::string& label) override;
    Status show_inactive(const std::string& label) override;
    void dispatch_event(const std::string& label, std::uint64_t handler_id,
                        const std::string& event_json) override;
    void message_dialog(const std::string& title, const std::string& text,
                        std::function<void()> done) override;
    void confirm_dialog(const std::string& title, const std::string& text,
                        std::function<void(bool)> answer) override;
    void post(std::function<void()> fn) override;
    bool on_main_thread() const override;
    int run(std::function<void()> on_ready) override;  // runs on_ready and the queue, then returns
    void quit(int code) override;

    // --- playing the pages ---
    // A page of `label` posts {"cmd", "args"}; the reply lands in replies().
    void page_call(const std::string& label, const std::string& cmd, const std::string& args_json = "{}",
                   bool own_origin = true);
    void page_load_started(const std::string& label);
    // Runs posted work until the queue is empty; returns how many ran.
    std::size_t run_posted();

    // --- what was asked ---
    const std::map<std::string, FakeWindow>& windows() const { return windows_; }
    std::vector<Dispatched> dispatched() const;
    std::vector<Reply> replies() const;
    void clear_records();
    std::optional<int> quit_code() const { return quit_code_; }
    const AssetProvider& asset_provider() const { return asset_provider_; }
    const std::function<void(const std::string&)>& external_url_handler() const { return external_; }
    std::size_t icon_bytes() const { return icon_bytes_; }
    std::vector<std::string> dialogs;  // "message: <text>" / "confirm: <text>"
    std::function<void(bool)> pending_confirm;
    int scale = 1;  // of every window and the screen

private:
    std::thread::id main_thread_;
    std::map<std::string, FakeWindow> windows_;
    AssetProvider asset_provider_;
    std::function<void(const std::string&)> external_;
    std::size_t icon_bytes_ = 0;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::vector<Dispatched> dispatched_;
    std::vector<Reply> replies_;
    std::optional<int> quit_code_;
};

}  // namespace tavrin::platform
