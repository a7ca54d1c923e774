#include "platform/linux/gtk_window_system.h"
#include "platform/linux/web_engine_env.h"

#include <algorithm>

namespace tavrin::platform {
namespace {


gboolean run_posted(gpointer data) {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_REMOVE;
}

// Given to GLib as the destroy notifier, so the function is freed after its single run and also
// when its source is dropped without running.
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkAppWindow*>(data);
    // Told here when the window manager asks for the close. close() goes straight to the view and
    // does not pass this way.
    if (w->callbacks.on_close_requested) w->callbacks.on_close_requested(w->label);
    // The page may refuse (beforeunload); the view's "close" signal destroys.
    webkit_web_view_try_close(w->view);
    // TRUE stops GTK from destroying the window before the page has answered.
    return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) {
    auto* w = static_cast<GtkAppWindow*>(data);
    gtk_widget_destroy(w->window);
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<GtkAppWindow*>(data);
    // Frees w, so nothing may touch it afterwards.
    w->owner->forget(w);
}

void apply_geometry(GtkWindow* window, const WindowSettings& s) {
    gtk_window_set_default_size(window, s.width, s.height);
    GdkGeometry geometry{};
    int mask = 0;
    // GDK takes a minimum as a pair, so a side that is not set becomes 0: a min_width of 300 alone
    // gives 300 by 0. For the maximum below, the open side becomes G_MAXSHORT. The mask names just
    // the pairs that were filled in.
    if (s.min_width || s.min_height) {
        geometry.min_width = s.min_width.value_or(0);
        geometry.min_height = s.min_height.value_or(0);
        mask |= GDK_HINT_MIN_SIZE;
    }
    if (s.max_width || s.max_height) {
        geometry.max_width = s.max_width.value_or(G_MAXSHORT);
        geometry.max_height = s.max_height.value_or(G_MAXSHORT);
        mask |= GDK_HINT_MAX_SIZE;
    }
    if (mask) gtk_window_set_geometry_hints(window, nullptr, &geometry, static_cast<GdkWindowHints>(mask));
    // Centring wins over a position, and a position counts when both coordinates are set.
    if (s.center) {
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    } else if (s.x && s.y) {
        gtk_window_move(window, *s.x, *s.y);
    }
}

}  // namespace

Result<std::unique_ptr<WindowSystem>> WindowSystem::create() {
    // Environment variables must be in place before the libraries that read them start, so this
    // stays ahead of gtk_init_check(). That call returns false when there is no display, where
    // gtk_init() would end the program.
    set_web_engine_environment();
    if (!gtk_init_check(nullptr, nullptr)) return make_error("cannot open the display");
    return std::unique_ptr<WindowSystem>(std::make_unique<GtkWindowSystem>());
}

GtkWindowSystem::GtkWindowSystem() : main_thread_(std::this_thread::get_id()) {
    // Each instance gets its own context so the "app" scheme is registered once per context.
    // The pages keep nothing in web storage (the core holds all state), so
    // WebKit gets no folders on disk: no caches, cookies or storage files
    // that another user could read, and no disk work before the first paint.
    context_ = webkit_web_context_new_ephemeral();
    // Our few pages come from memory, and nothing navigates back: no page
    // cache and the smallest memory cache.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(context_, this);
}

GtkWindowSystem::~GtkWindowSystem() {
    // Destroying a window makes forget() erase its map entry, so the loop takes begin() afresh
    // each time instead of advancing an iterator. The windows go before the context their views
    // use, and their on_destroyed callbacks still run.
    while (!windows_.empty()) {
        GtkWidget* window = windows_.begin()->second->window;
        gtk_widget_destroy(window);  // "destroy" handler forgets it
    }
    if (loop_) g_main_loop_unref(loop_);
    g_object_unref(context_);
}

void GtkWindowSystem::set_default_icon(const std::vector<std::uint8_t>& rgba, int size) {
    // Four bytes per pixel: size 32 needs exactly 4096 bytes. Any other length is ignored and the
    // present icon stays, since the pixbuf below would read past a shorter buffer.
    if (size <= 0 || rgba.size() != static_cast<std::size_t>(size) * size * 4) return;
    GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
    GdkPixbuf* icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
    g_bytes_unref(bytes);
}

WebKitWebView* GtkWindowSystem::process_peer() const {
    // Every view is related to an earlier one, so any living view leads to
    // the one web process; none is left only when the program ends.
    return windows_.empty() ? nullptr : windows_.begin()->second->view;
}

GtkAppWindow* GtkWindowSystem::find(const std::string& label) const {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Status GtkWindowSystem::create_window(const WindowSettings& settings, const std::string& page_url,
                                      WindowCallbacks callbacks) {
    if (windows_.contains(settings.label)) return make_error("label in use: " + settings.label);
    auto owned = std::make_unique<GtkAppWindow>();
    GtkAppWindow* w = owned.get();
    w->owner = this;
    w->label = settings.label;
    w->callbacks = std::move(callbacks);

    w->resizable = settings.resizable;
    w->transparent = settings.transparent;
    w->uncomposited_border = settings.uncomposited_border;
    w->uncomposited_radius = settings.uncomposited_radius;

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(w->window);
    gtk_window_set_title(window, settings.title.c_str());
    gtk_window_set_resizable(window, settings.resizable);
    // Undecorated windows get no client-side frame, hence no shadow either;
    // a decorated one's shadow belongs to the window manager.
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_keep_above(window, settings.always_on_top);
    gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
    gtk_window_set_skip_pager_hint(window, settings.skip_taskbar);
    // A window that may not take the focus does not take it when it appears;
    // a click on it hands it the keyboard as on any window (the control bar's
    // Ctrl+Esc needs the keys).
    gtk_window_set_focus_on_map(window, settings.focus);
    if (settings.transparent) make_transparent(*w);
    apply_geometry(window, settings);

    w->view = create_app_web_view(*w, context_, settings, process_peer());
    if (!settings.resizable) {
        // A window the user cannot resize takes the size of its content.
        gtk_widget_set_size_request(GTK_WIDGET(w->view), settings.width, settings.height);
    }
    gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

    g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete_event), w);
    g_signal_connect(w->window, "destroy", G_CALLBACK(on_window_destroy), w);
    g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);

    windows_[settings.label] = std::move(owned);
    webkit_web_view_load_uri(w->view, page_url.c_str());
    if (settings.visible) {
        gtk_widget_show_all(w->window);
        if (settings.focus) gtk_window_present(window);
    } else {
        gtk_widget_show(GTK_WIDGET(w->view));
    }
    return {};
}

// Runs inside the window's "destroy" signal, before GTK takes the children apart, so w->view can
// still be used. The test against w guards an entry that holds another window under the same
// label.
void GtkWindowSystem::forget(GtkAppWindow* w) {
    auto it = windows_.find(w->label);
    if (it == windows_.end() || it->second.get() != w) return;
    // Keeps w alive to the end of the function although its entry is erased first.
    auto owned = std::move(it->second);
    windows_.erase(it);
    forget_transparency(*w);
    // Nothing may call back with w once it is freed, so each object that had handlers connected
    // with it is cleared.
    g_signal_handlers_disconnect_by_data(w->window, w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->content, w);
    webkit_user_content_manager_unregister_script_message_handler(w->content, "tavrin");
    // Drops the reference create_app_web_view() kept.
    g_object_unref(w->content);
    // Comes last, when the label is free again, so the callback may create a window with the same
    // name.
    if (owned->callbacks.on_destroyed) owned->callbacks.on_destroyed(owned->label);
}

Status GtkWindowSystem::show(const std::string& label) {
    auto* w = find(label);
    if (!w) return make_error("no window " + label);
    gtk_widget_show_all(w->window);
    return {};
}

Status GtkWindowSystem::unminimize(const std::string& label) {
    auto* w = find(label);
    if (!w) return make_error("no window " + label);
    gtk_window_deiconify(GTK_WINDOW(w->window));
    return {};
}

Status GtkWindowSystem::focus(const std::string& label) {
    auto* w = find(label);
    if (!w) return make_error("no window " + label);
    gtk_window_present(GTK_WINDOW(w->window));
    return {};
}

Status GtkWindowSystem::close(const std::string& label) {
    auto* w = find(label);
    if (!w) return make_error("no window " + label);
    // Success means the page was asked. It may refuse, and the window can still be there on
    // return.
    webkit_web_view_try_close(w->view);
    return {};
}

Status GtkWindowSystem::destroy(const std::string& label) {
    auto* w = find(label);
    if (!w) return make_error("no window " + label);
    // Does not ask the page. forget() and on_destroyed have run by the time this returns.
    gtk_widget_destroy(w->window);
    return {};
}

Status GtkWindowSystem::set_geometry(const std::string& label, int x, int y, int width, int height) {
    auto* w = find(label);
    if (!w) return make_error("no window " + label);
    if (width <= 0 || height <= 0) return make_error("empty size for window " + label);
    // GDK counts in application pixels: physical ones divided by the scale.
    const int scale = scale_factor(label);
    const int logical_width = std::max(1, width / scale);
    const int logical_height = std::max(1, height / scale);
    if (!w->resizable) {
        // GTK keeps a window the user may not resize at least as large as
        // its page's laid-out width, which is the old width: the window is
        // made resizable for GTK and held at the new size by its hints.
        GdkGeometry fixed{};
        fixed.min_width = fixed.max_width = logical_width;
        fixed.min_height = fixed.max_height = logical_height;
        gtk_window_set_resizable(GTK_WINDOW(w->window), TRUE);
        gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &fixed,
                                      static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
        gtk_widget_set_size_request(GTK_WIDGET(w->view), logical_width, logical_height);
    }
    gtk_window_resize(GTK_WINDOW(w->window), logical_width, logical_height);
    gtk_window_move(GTK_WINDOW(w->window), x / scale, y / scale);
    return {};
}

int GtkWindowSystem::scale_factor(const std::string& label) const {
    if (auto* w = find(label)) return std::max(1, gtk_widget_get_scale_factor(w->window));
    GdkMonitor* monitor = gdk_display_get_monitor(gdk_display_get_default(), 0);
    return monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

Status GtkWindowSystem::set_click_through(const std::string& label) {
    auto* w = find(label);
    if (!w) return make_error("no window " + label);
    // An empty region takes no pointer input, so clicks go to whatever lies beneath. A null region
    // would mean the opposite and restore normal input.
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(w->window, empty);
    cairo_region_destroy(empty);
    return {};
}

Status GtkWindowSystem::show_inactive(const std::string& label) {
    auto* w = find(label);
    if (!w) return make_error("no window " + label);
    // The hint matters while the window is being mapped. It is put back afterwards so that a later
    // show() follows the window's own setting.
    const gboolean focus_on_map = gtk_window_get_focus_on_map(GTK_WINDOW(w->window));
    gtk_window_set_focus_on_map(GTK_WINDOW(w->window), FALSE);
    gtk_widget_show_all(w->window);
    gtk_window_set_focus_on_map(GTK_WINDOW(w->window), focus_on_map);
    return {};
}

void GtkWindowSystem::dispatch_event(const std::string& label, std::uint64_t handler_id,
                                     const std::string& event_json) {
    auto* w = find(label);
    // A window may close while an event is on its way, so the event is dropped without an error.
    if (!w) return;
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // Values travel as arguments named h and e, not pasted into the script, so the JSON needs no
    // escaping. JavaScript numbers are doubles, which hold ids exactly up to 2 to the power of 53.
    g_variant_dict_insert(&args, "h", "d", static_cast<double>(handler_id));
    g_variant_dict_insert(&args, "e", "s", event_json.c_str());
    static constexpr const char* kBody =
        "const ipc = window.__TAVRIN_IPC__; if (ipc) ipc.__dispatch(h, JSON.parse(e));";
    // Runs in the page's own script world, where the bridge lives, and does not wait for a result.
    // The call takes over the finished dictionary.
    webkit_web_view_call_async_javascript_function(w->view, kBody, -1, g_variant_dict_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
}

void GtkWindowSystem::message_dialog(const std::string& title, const std::string& text,
                                     std::function<void()> done) {
    // Without a parent the dialog is not modal.
    show_message_dialog(nullptr, title, text, std::move(done));
}

void GtkWindowSystem::confirm_dialog(const std::string& title, const std::string& text,
                                     std::function<void(bool)> answer) {
    show_confirm_dialog(nullptr, title, text, std::move(answer));
}

void GtkWindowSystem::post(std::function<void()> fn) {
    // Usable from any thread. When the caller already owns the default context, as code running in
    // the main loop does, fn runs at once and before post() returns, so the caller must not hold a
    // lock that fn needs.
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted,
                               new std::function<void()>(std::move(fn)), free_posted);
}

int GtkWindowSystem::run(std::function<void()> on_ready) {
    if (!loop_) loop_ = g_main_loop_new(nullptr, FALSE);
    exit_code_ = 0;
    auto* ready = new std::function<void()>(std::move(on_ready));
    // on_ready runs from inside the loop, so a quit() in it takes effect. Called before
    // g_main_loop_run(), that quit would be lost, because starting the loop marks it as running
    // again.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, ready, free_posted);
    g_main_loop_run(loop_);
    return exit_code_;
}

void GtkWindowSystem::quit(int code) {
    // exit_code_ is written on the main thread, the same one that reads it in run() after the loop
    // ends, so it needs no lock. A code set before run() starts is reset there to 0.
    auto stop = [this, code] {
        exit_code_ = code;
        if (loop_) g_main_loop_quit(loop_);
    };
    if (on_main_thread()) {
        stop();
    } else {
        post(stop);
    }
}

std::optional<Asset> GtkWindowSystem::serve(const std::string& path) const {
    // No asset source looks the same to on_app_request() as an unknown path: "not found".
    if (!assets_) return std::nullopt;
    return assets_(path);
}

void GtkWindowSystem::open_external(const std::string& url) const {
    if (external_) external_(url);
}

GtkWindow* GtkWindowSystem::parent_for_dialog(WebKitWebView* view) const {
    // For a widget outside any window GTK returns the topmost widget it has, possibly the view
    // itself, hence the type check before the cast.
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

}  // namespace tavrin::platform
