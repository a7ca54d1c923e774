// Windows with one WebKitGTK view each, on the GTK main loop.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <thread>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/window_system.h"

namespace tavrin::platform {

class GtkWindowSystem;

// One toplevel and its web view. Signal handlers get a pointer to it; it is
// freed only after they are disconnected.
struct GtkAppWindow {
    GtkWindowSystem* owner = nullptr;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitUserContentManager* content = nullptr;
    WindowCallbacks callbacks;
    bool resizable = true;
    bool transparent = false;
    int uncomposited_border = 0;
    int uncomposited_radius = 0;
};

class GtkWindowSystem final : public WindowSystem {
public:
    GtkWindowSystem();
    ~GtkWindowSystem() override;

    void set_asset_provider(AssetProvider provider) override { assets_ = std::move(provider); }
    void set_external_url_handler(std::function<void(const std::string&)> handler) override {
        external_ = std::move(handler);
    }
    void set_default_icon(const std::vector<std::uint8_t>& rgba, int size) override;
    Status create_window(const WindowSettings& settings, const std::string& page_url,
                         WindowCallbacks callbacks) override;
    bool has_window(const std::string& label) const override { return windows_.contains(label); }
    Status show(const std::string& label) override;
    Status unminimize(const std::string& label) override;
    Status focus(const std::string& label) override;
    Status close(const std::string& label) override;
    Status destroy(const std::string& label) override;
    Status set_geometry(const std::string& label, int x, int y, int width, int height) override;
    int scale_factor(const std::string& label) const override;
    Status set_click_through(const std::string& label) override;
    Status show_inactive(const std::string& label) override;
    void dispatch_event(const std::string& label, std::uint64_t handler_id,
                        const std::string& event_json) override;
    void message_dialog(const std::string& title, const std::string& text,
                        std::function<void()> done) override;
    void confirm_dialog(const std::string& title, const std::string& text,
                        std::function<void(bool)> answer) override;
    void post(std::function<void()> fn) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
    int run(std::function<void()> on_ready) override;
    void quit(int code) override;

    // --- used by the view's signal handlers ---
    std::optional<Asset> serve(const std::string& path) const;
    void open_external(const std::string& url) const;
    void forget(GtkAppWindow* window);
    GtkWindow* parent_for_dialog(WebKitWebView* view) const;

private:
    GtkAppWindow* find(const std::string& label) const;
    // A living view for a new one to share its web process with.
    WebKitWebView* process_peer() const;

    std::thread::id main_thread_;
    WebKitWebContext* context_ = nullptr;
    std::map<std::string, std::unique_ptr<GtkAppWindow>> windows_;
    AssetProvider assets_;
    std::function<void(const std::string&)> external_;
    GMainLoop* loop_ = nullptr;
    int exit_code_ = 0;
};

// Builds the web view of `window` (content manager, bridge, policies, dialogs),
// in the web process of `related` when one is given.
WebKitWebView* create_app_web_view(GtkAppWindow& window, WebKitWebContext* context,
                                   const WindowSettings& settings, WebKitWebView* related);
// A transparent window: alpha visual, a clear background and, while no
// compositor blends it, a bounding shape instead of an opaque black area.
void make_transparent(GtkAppWindow& window);
// Stops following the screen's compositing changes.
void forget_transparency(GtkAppWindow& window);
// Serves the "app" scheme of `context` from `system`.
void register_app_scheme(WebKitWebContext* context, GtkWindowSystem* system);
// The bridge and link-rule script for a page of window `label`.
std::string bridge_script(const std::string& label);
// Native dialogs, answered asynchronously on the main thread.
void show_message_dialog(GtkWindow* parent, const std::string& title, const std::string& text,
                         std::function<void()> done);
void show_confirm_dialog(GtkWindow* parent, const std::string& title, const std::string& text,
                         std::function<void(bool)> answer);

}  // namespace tavrin::platform
