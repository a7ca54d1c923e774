// What the application shell needs of a window toolkit: windows by label
// holding one web view each, the page <-> core transport, the asset scheme,
// the main loop and native dialogs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace tavrin::platform {

// How a window looks and behaves when it is created.
struct WindowSettings {
    std::string label;
    std::string url;  // page path on the application origin, e.g. "index.html"
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<int> min_width, min_height;
    std::optional<int> max_width, max_height;
    std::optional<int> x, y;
    bool center = false;
    bool visible = true;
    bool focus = true;
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool shadow = true;
    // For a transparent window while no compositor blends it: when above 0,
    // only a border this many pixels wide stays visible (the rest would be
    // painted opaque); 0 keeps the whole window.
    int uncomposited_border = 0;
    // The same without a border: the window is cut to a rectangle with its
    // corners rounded by this many application pixels (a pill when it is half
    // the height), so nothing dark shows around a rounded page.
    int uncomposited_radius = 0;
    bool zoom_hotkeys = false;
};

// The origin every page of ours is served from.
inline constexpr const char* kAppOrigin = "app://localhost";

// Answers one page call with the envelope text ({"ok":true,"value":...} or
// {"ok":false,"error":"..."}). Main thread only, at most once.
using IpcReply = std::function<void(const std::string& envelope_json)>;

struct IpcMessage {
    std::string label;      // the window the message came from
    std::string body_json;  // {"cmd": "...", "args": {...}}
    bool own_origin = false;  // the sending page is on the application origin
    IpcReply reply;
};

// Called on the main thread.
struct WindowCallbacks {
    std::function<void(IpcMessage)> on_ipc;
    std::function<void(const std::string& label)> on_load_started;
    std::function<void(const std::string& label)> on_close_requested;
    std::function<void(const std::string& label)> on_destroyed;
};

struct Asset {
    std::vector<std::uint8_t> bytes;
    std::string mime;
};
// Path of an "app" scheme request (still percent-encoded) -> content, or none (404).
using AssetProvider = std::function<std::optional<Asset>(const std::string& path)>;

class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // --- set-up (before the first window) ---
    virtual void set_asset_provider(AssetProvider provider) = 0;
    // Addresses the page tried to leave for (navigation, new window) that may
    // go to the system's handler instead.
    virtual void set_external_url_handler(std::function<void(const std::string& url)> handler) = 0;
    virtual void set_default_icon(const std::vector<std::uint8_t>& rgba, int size) = 0;

    // --- windows (main thread) ---
    // `page_url` is the full address of the first page.
    virtual Status create_window(const WindowSettings& settings, const std::string& page_url,
                                 WindowCallbacks callbacks) = 0;
    virtual bool has_window(const std::string& label) const = 0;
    virtual Status show(const std::string& label) = 0;
    virtual Status unminimize(const std::string& label) = 0;
    virtual Status focus(const std::string& label) = 0;
    // Asks the page first (beforeunload); destroyed when it agrees.
    virtual Status close(const std::string& label) = 0;
    virtual Status destroy(const std::string& label) = 0;
    // Size, then position, in physical pixels.
    virtual Status set_geometry(const std::string& label, int x, int y, int width, int height) = 0;
    // Physical pixels per application pixel of the window, or of the screen
    // when there is no such window.
    virtual int scale_factor(const std::string& label) const = 0;
    // Every pointer event passes through (empty input shape).
    virtual Status set_click_through(const std::string& label) = 0;
    // Shows without taking the focus.
    virtual Status show_inactive(const std::string& label) = 0;
    // Calls window.__TAVRIN_IPC__.__dispatch(handler_id, JSON.parse(event_json)) in the page.
    virtual void dispatch_event(const std::string& label, std::uint64_t handler_id,
                                const std::string& event_json) = 0;

    // --- dialogs (main thread; the answer arrives later on the main thread) ---
    virtual void message_dialog(const std::string& title, const std::string& text,
                                std::function<void()> done) = 0;
    virtual void confirm_dialog(const std::string& title, const std::string& text,
                                std::function<void(bool confirmed)> answer) = 0;

    // --- loop ---
    // Runs `fn` on the main thread; callable from any thread.
    virtual void post(std::function<void()> fn) = 0;
    virtual bool on_main_thread() const = 0;
    // Runs the loop; `on_ready` runs once inside it. Returns the code given to quit.
    virtual int run(std::function<void()> on_ready) = 0;
    virtual void quit(int code) = 0;

    // The GTK backend; fails without a display.
    static Result<std::unique_ptr<WindowSystem>> create();
};

}  // namespace tavrin::platform
