// Internal state of App, shared by its source files.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/window_system.h"
#include "shell/app.h"

namespace tavrin::shell {

inline constexpr std::string_view kShellTarget = "tavrin_desktop_lib::shell";
// Events kept for a window whose page does not listen to them yet.
inline constexpr std::size_t kPendingEventLimit = 64;

struct App::Impl {
    struct PageListener {
        std::string event;
        std::uint64_t handler = 0;
    };
    struct PendingEvent {
        std::string event;
        json payload;
    };
    struct Window {
        std::uint64_t serial = 0;
        bool loaded_once = false;
        std::map<std::uint64_t, PageListener> listeners;
        std::deque<PendingEvent> pending;
    };
    struct CoreListener {
        std::string event;
        std::shared_ptr<EventHandler> handler;
    };

    explicit Impl(App& a) : app(a) {}

    App& app;
    // Expires with the App; work queued for later checks it first.
    std::shared_ptr<int> alive = std::make_shared<int>(0);

    // Main thread only.
    InvokeHandler invoke_handler;
    std::unordered_map<std::string, Window> windows;
    std::uint64_t next_serial = 1;
    std::uint64_t next_page_listener = 1;

    // Any thread.
    std::mutex core_mutex;
    std::map<std::uint64_t, CoreListener> core_listeners;
    std::atomic<std::uint64_t> next_core_listener{1};

    // Runs `fn` on the main thread while the App lives.
    void on_main(std::function<void()> fn);

    void on_ipc(platform::IpcMessage message);
    void on_load_started(const std::string& label);
    void on_destroyed(const std::string& label);

    std::function<void(CommandResult)> make_reply(const std::string& label, std::uint64_t serial,
                                                  platform::IpcReply reply);
    void run_builtin(Invocation& call);
    void open_external(const std::string& url);

    // Delivers to the page's listeners of `event`; with none, keeps it when `keep`.
    void deliver(const std::string& label, const std::string& event, const json& payload, bool keep);
    void dispatch(const std::string& label, std::uint64_t listener_id, std::uint64_t handler,
                  const std::string& event, const json& payload);
};

// Addresses the shell hands to the system's handler.
bool openable_url(const std::string& url);

}  // namespace tavrin::shell
