// The application shell: windows by label showing the embedded pages, the
// command bridge, the event bus and the registry of managed states.
// Subsystem code talks to windows only through this class.
#pragma once

#include <any>
#include <atomic>
#include <type_traits>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/core/result.h"
#include "shell/app_context.h"
#include "shell/event_sink.h"
#include "shell/json.h"
#include "shell/window_host.h"

namespace tavrin::platform {
class WindowSystem;
class Opener;
}  // namespace tavrin::platform

namespace tavrin::shell {

// The answer to a page's call: a JSON value, or an error text that rejects it.
using CommandResult = Result<json>;

// One call of a page. `reply` may be called from any thread, exactly once.
struct Invocation {
    std::string command;
    json args;  // object (empty when the page sent none)
    std::string window_label;
    std::function<void(CommandResult)> reply;
};

class App;

// The command dispatcher of the program: returns false when the name is not
// one of its commands (the shell then rejects the call as not found).
using InvokeHandler = std::function<bool(App&, Invocation&)>;

// Core listener of an application event; payload is the JSON value.
using EventHandler = std::function<void(const json& payload)>;

// What `emit` reaches.
struct EventTarget {
    enum class Kind { All, Window, App } kind = Kind::All;
    std::string label;  // for Kind::Window
    static EventTarget all() { return {}; }
    static EventTarget window(std::string l) { return {Kind::Window, std::move(l)}; }
    static EventTarget app() { return {Kind::App, {}}; }
};

class App final : public EventSink, public WindowHost {
public:
    App(const AppContext& context, platform::WindowSystem& windows, platform::Opener& opener);
    ~App() override;
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    const AppContext& context() const { return context_; }
    platform::Opener& opener() { return opener_; }
    platform::WindowSystem& window_system() { return windows_; }

    void set_invoke_handler(InvokeHandler handler);

    // --- windows (main thread only) ---
    Status create_window(const WindowSettings& settings);
    bool has_window(const std::string& label) const;
    // show, un-minimize, focus; each failure ignored.
    void show_and_focus(const std::string& label);
    // The same from any thread.
    void show_window(const std::string& label) override {
        run_on_main([this, label] { show_and_focus(label); });
    }
    Status close_window(const std::string& label);

    // --- WindowHost: the same from any thread ---
    bool window_exists(const std::string& label) override;
    Status build_window(const WindowSettings& settings) override;
    Status close_window_by_label(const std::string& label) override;
    Status destroy_window_by_label(const std::string& label) override;
    Status place_window(const std::string& label, int x, int y, int width, int height) override;
    Status set_click_through(const std::string& label) override;
    Status reveal_window(const std::string& label) override;
    int window_scale(const std::string& label) override;

    // --- events (any thread) ---
    void emit(const std::string& event, const json& payload, EventTarget target);
    void emit(const std::string& event, const json& payload) override { emit(event, payload, EventTarget::all()); }
    void emit_to(const std::string& label, const std::string& event, const json& payload) override {
        emit(event, payload, EventTarget::window(label));
    }
    // Core listener; called on the emitting thread for emissions to all or to the app.
    std::uint64_t listen(const std::string& event, EventHandler handler);
    void unlisten(std::uint64_t id);

    // --- managed states (any thread) ---
    // Keeps the first value registered for a type; a later one is dropped.
    template <class T>
    void manage(std::shared_ptr<T> state) {
        std::lock_guard lock(states_mutex_);
        states_.try_emplace(std::type_index(typeid(T)), std::move(state));
    }
    template <class T>
    std::shared_ptr<T> state() const {
        std::lock_guard lock(states_mutex_);
        auto it = states_.find(std::type_index(typeid(T)));
        if (it == states_.end()) return nullptr;
        return std::any_cast<std::shared_ptr<T>>(it->second);
    }

    // The shell's open facility: checks the URL against its pattern
    // (mailto:, tel:, http(s)://) and hands it to the system's default handler.
    Status open_external(const std::string& url);

    // Runs `fn` on the main thread (at once when already there, else queued).
    void run_on_main(std::function<void()> fn) override;
    // Runs `fn` on the main thread and waits for its result.
    template <class F>
    auto call_on_main(F fn) -> decltype(fn());

    // Ends the event loop; the process exits with `code`.
    void exit(int code);

    // Runs the event loop on this (the main) thread. When it is ready the
    // configured windows are created and then `on_ready` runs. Returns the
    // exit code: 0 once the last window is gone, else the code given to `exit`.
    int run(std::function<void(App&)> on_ready);

    // One call of a page (main thread). Built-in commands are checked against
    // the access list; a page that is not our own content gets nothing else.
    void handle_ipc(Invocation invocation, bool own_origin);

private:
    bool windows_on_main_thread() const;

    struct Impl;
    const AppContext& context_;
    platform::WindowSystem& windows_;
    platform::Opener& opener_;
    std::unique_ptr<Impl> impl_;
    std::atomic<bool> loop_running_{false};
    mutable std::mutex states_mutex_;
    std::unordered_map<std::type_index, std::any> states_;
};

template <class F>
auto App::call_on_main(F fn) -> decltype(fn()) {
    using R = decltype(fn());
    if (windows_on_main_thread()) return fn();
    // Nobody would carry the work out: the caller must not wait for it.
    if (!loop_running_.load()) {
        if constexpr (std::is_same_v<R, bool>) {
            return false;
        } else {
            return R(make_error("the window loop is not running"));
        }
    }
    auto done = std::make_shared<std::promise<R>>();
    auto result = done->get_future();
    run_on_main([done, fn = std::move(fn)]() mutable { done->set_value(fn()); });
    return result.get();
}

}  // namespace tavrin::shell
