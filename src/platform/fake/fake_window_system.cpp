/*
 * Stands in for a desktop window system by keeping windows as map entries and turning requests
 * into flags and records. A test acts as the page through page_call and page_load_started, which
 * invoke the callbacks given to create_window, and reads the outcome from windows(), dispatched()
 * and replies(). Posted work waits in a queue until run or run_posted drains it. mutex_ covers the
 * queue and the event and reply records but not the window map, so window calls must stay on one
 * thread.
 */
#include "platform/fake/fake_window_system.h"

#include <nlohmann/json.hpp>

namespace tavrin::platform {

FakeWindowSystem::FakeWindowSystem() : main_thread_(std::this_thread::get_id()) {}

void FakeWindowSystem::set_asset_provider(AssetProvider provider) { asset_provider_ = std::move(provider); }

void FakeWindowSystem::set_external_url_handler(std::function<void(const std::string&)> handler) {
    external_ = std::move(handler);
}

void FakeWindowSystem::set_default_icon(const std::vector<std::uint8_t>& rgba, int) {
    // Only the byte count is kept; the pixels and the size argument are dropped.
    icon_bytes_ = rgba.size();
}

Status FakeWindowSystem::create_window(const WindowSettings& settings, const std::string& page_url,
                                       WindowCallbacks callbacks) {
    // Refusing a label in use keeps the existing window's callbacks and flags from being
    // overwritten. Once destroyed, a label can be used again.
    if (windows_.contains(settings.label)) return make_error("label in use");
    windows_[settings.label] = FakeWindow{settings, page_url, std::move(callbacks)};
    return {};
}

bool FakeWindowSystem::has_window(const std::string& label) const { return windows_.contains(label); }

Status FakeWindowSystem::show(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("no window");
    it->second.shown = true;
    return {};
}

Status FakeWindowSystem::set_geometry(const std::string& label, int x, int y, int width, int height) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("no window");
    it->second.geometry = std::array<int, 4>{x, y, width, height};
    return {};
}

Status FakeWindowSystem::set_click_through(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("no window");
    it->second.click_through = true;
    return {};
}

Status FakeWindowSystem::show_inactive(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("no window");
    // Sets the same flag as show, so windows() does not tell the two calls apart.
    it->second.shown = true;
    return {};
}

Status FakeWindowSystem::unminimize(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("no window");
    it->second.unminimized = true;
    return {};
}

Status FakeWindowSystem::focus(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("no window");
    // The flags only ever turn on: focusing a second window leaves the first one marked focused as
    // well.
    it->second.focused = true;
    return {};
}

Status FakeWindowSystem::close(const std::string& label) {
    // The request only notifies; destroy follows whatever the callback did. With an unknown label
    // the callback is skipped and destroy reports the error.
    if (auto it = windows_.find(label); it != windows_.end() && it->second.callbacks.on_close_requested) {
        it->second.callbacks.on_close_requested(label);
    }
    return destroy(label);
}

Status FakeWindowSystem::destroy(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return make_error("no window");
    // Moved out before the erase so that on_destroyed outlives the map entry. By the time it runs,
    // has_window is already false for this label.
    auto callbacks = std::move(it->second.callbacks);
    windows_.erase(it);
    if (callbacks.on_destroyed) callbacks.on_destroyed(label);
    return {};
}

void FakeWindowSystem::dispatch_event(const std::string& label, std::uint64_t handler_id,
                                      const std::string& event_json) {
    std::lock_guard lock(mutex_);
    dispatched_.push_back({label, handler_id, event_json});
}

void FakeWindowSystem::message_dialog(const std::string&, const std::string& text, std::function<void()> done) {
    dialogs.push_back("message: " + text);
    if (done) done();
}

void FakeWindowSystem::confirm_dialog(const std::string&, const std::string& text,
                                      std::function<void(bool)> answer) {
    dialogs.push_back("confirm: " + text);
    // The answer is held until the test calls it, unlike message_dialog, which finishes at once. A
    // second confirm replaces the one still pending.
    pending_confirm = std::move(answer);
}

void FakeWindowSystem::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
}

bool FakeWindowSystem::on_main_thread() const { return std::this_thread::get_id() == main_thread_; }

int FakeWindowSystem::run(std::function<void()> on_ready) {
    if (on_ready) on_ready();
    // quit does not cut this short: if on_ready calls quit(3), the queue still drains before 3 is
    // returned. Without a quit the result is 0.
    run_posted();
    return quit_code_.value_or(0);
}

void FakeWindowSystem::quit(int code) {
    std::lock_guard lock(mutex_);
    // The first code wins: quit(2) followed by quit(0) leaves 2.
    if (!quit_code_) quit_code_ = code;
}

void FakeWindowSystem::page_call(const std::string& label, const std::string& cmd,
                                 const std::string& args_json, bool own_origin) {
    auto it = windows_.find(label);
    if (it == windows_.end() || !it->second.callbacks.on_ipc) return;
    // args_json must be valid JSON, since parse throws otherwise. A call with cmd "ping" and the
    // default arguments yields {"args":{},"cmd":"ping"}.
    nlohmann::json body = {{"cmd", cmd}, {"args", nlohmann::json::parse(args_json)}};
    // The reply callback captures label by value but the window system by pointer, so it may run
    // after page_call returns or the window is gone, but not after this object is destroyed.
    IpcMessage message{label, body.dump(), own_origin, [this, label](const std::string& envelope) {
                           std::lock_guard lock(mutex_);
                           replies_.push_back({label, envelope});
                       }};
    it->second.callbacks.on_ipc(std::move(message));
}

void FakeWindowSystem::page_load_started(const std::string& label) {
    auto it = windows_.find(label);
    if (it != windows_.end() && it->second.callbacks.on_load_started) it->second.callbacks.on_load_started(label);
}

std::size_t FakeWindowSystem::run_posted() {
    std::size_t count = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) return count;
            fn = std::move(queue_.front());
            queue_.pop_front();
        }
        // Runs with the mutex released, so the work may itself call post. What it posts joins the
        // same drain: one queued function that posts another gives a count of 2, and one that
        // always reposts itself never lets the loop end.
        fn();
        ++count;
    }
}

std::vector<FakeWindowSystem::Dispatched> FakeWindowSystem::dispatched() const {
    std::lock_guard lock(mutex_);
    return dispatched_;
}

std::vector<FakeWindowSystem::Reply> FakeWindowSystem::replies() const {
    std::lock_guard lock(mutex_);
    return replies_;
}

// Clears events and replies only; windows, dialogs, queued work and the quit code stay.
void FakeWindowSystem::clear_records() {
    std::lock_guard lock(mutex_);
    dispatched_.clear();
    replies_.clear();
}

}  // namespace tavrin::platform
