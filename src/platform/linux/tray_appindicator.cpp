// Tray icons over AyatanaAppIndicator (StatusNotifierItem with a dbusmenu
// menu). Every GTK and indicator call runs on the main thread; other threads
// post the work there and wait for it.
#include <chrono>
#include <future>
#include <map>
#include <thread>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "platform/linux/main_loop_queue.h"
#include "platform/linux/tray_icon_folder.h"
#include "platform/tray.h"

namespace tavrin::platform {
namespace {

// Only keeps a caller from hanging forever once the loop has stopped.
constexpr auto kMainThreadWait = std::chrono::seconds(10);


// Icon ids may hold anything; file and indicator names get a safe form.
std::string safe_name(const std::string& id) {
    std::string out;
    for (char c : id) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        out += plain ? c : '_';
    }
    return out;
}

// Whether the session has a notification area that shows StatusNotifier
// items. Without one the library falls back to an old-style status icon, and
// that path reads past its own buffers: no indicator is made then.
bool notification_area_present() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000,
        nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

struct IndicatorIcon {
    AppIndicator* indicator = nullptr;  // our reference; none without a notification area
    std::string image_name;             // the PNG (without ".png") the indicator shows
    TrayMenuHandler on_menu_event;
};

// Main thread only.
struct Icons {
    explicit Icons(TrayIconFolder folder) : folder(std::move(folder)) {}
    ~Icons() {
        for (auto& [id, icon] : by_id) release(icon);
    }
    Icons(const Icons&) = delete;

    void release(IndicatorIcon& icon) {
        if (icon.indicator) {
            app_indicator_set_status(icon.indicator, APP_INDICATOR_STATUS_PASSIVE);
            g_object_unref(icon.indicator);
        }
        folder.remove_png(icon.image_name);
    }

    TrayIconFolder folder;
    std::map<std::string, IndicatorIcon> by_id;
    std::uint64_t next_image = 1;
};

struct ItemClick {
    std::weak_ptr<Icons> icons;
    std::string icon_id;
    std::string item_id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
    const auto* click = static_cast<const ItemClick*>(data);
    auto icons = click->icons.lock();
    if (!icons) return;
    auto it = icons->by_id.find(click->icon_id);
    if (it == icons->by_id.end() || !it->second.on_menu_event) return;
    // A copy: the handler may replace the menu or remove the icon.
    const TrayMenuHandler handler = it->second.on_menu_event;
    const std::string item_id = click->item_id;
    handler(item_id);
}

void free_item_click(gpointer data, GClosure*) { delete static_cast<ItemClick*>(data); }

GtkWidget* build_menu(const TrayMenu& menu, const std::shared_ptr<Icons>& icons, const std::string& icon_id) {
    GtkWidget* shell = gtk_menu_new();
    for (const auto& entry : menu) {
        GtkWidget* item = nullptr;
        switch (entry.kind) {
            case TrayMenuEntry::Kind::Separator:
                item = gtk_separator_menu_item_new();
                break;
            case TrayMenuEntry::Kind::Submenu:
                item = gtk_menu_item_new_with_label(entry.text.c_str());
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), build_menu(entry.entries, icons, icon_id));
                break;
            case TrayMenuEntry::Kind::Check:
                item = gtk_check_menu_item_new_with_label(entry.text.c_str());
                // Set before the handler is connected: setting the state
                // activates the item, which would report a click.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), entry.checked);
                break;
            case TrayMenuEntry::Kind::Item:
                item = gtk_menu_item_new_with_label(entry.text.c_str());
                break;
        }
        gtk_widget_set_sensitive(item, entry.enabled);
        if (!entry.id.empty() && entry.kind != TrayMenuEntry::Kind::Separator &&
            entry.kind != TrayMenuEntry::Kind::Submenu) {
            g_signal_connect_data(item, "activate", G_CALLBACK(on_item_activate),
                                  new ItemClick{icons, icon_id, entry.id}, free_item_click, GConnectFlags{});
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
    }
    // The indicator exports visible items only.
    gtk_widget_show_all(shell);
    return shell;
}

class AppIndicatorTray final : public Tray {
public:
    explicit AppIndicatorTray(TrayIconFolder folder)
        : main_thread_(std::this_thread::get_id()), icons_(std::make_shared<Icons>(std::move(folder))) {}

    ~AppIndicatorTray() override {
        // The indicators end on the main thread, with the last reference.
        (void)on_main([icons = std::move(icons_)]() mutable -> Status {
            icons.reset();
            return {};
        });
    }

    Status add_icon(TrayIconSettings settings) override {
        return on_main([icons = icons_, settings = std::move(settings)]() -> Status {
            if (icons->by_id.count(settings.id)) {
                return make_error("tray: icon \"" + settings.id + "\" exists already");
            }
            const std::string image_name = safe_name(settings.id) + "-" + std::to_string(icons->next_image++);
            if (auto written = icons->folder.write_png(image_name, settings.image); !written) return written;
            if (!notification_area_present()) {
                g_warning("no notification area (StatusNotifierWatcher) on this desktop: the tray icon is not shown");
                icons->by_id[settings.id] = IndicatorIcon{nullptr, image_name, std::move(settings.on_menu_event)};
                return {};
            }
            const std::string indicator_id = "tavrin-desktop-" + safe_name(settings.id);
            AppIndicator* indicator =
                app_indicator_new_with_path(indicator_id.c_str(), image_name.c_str(),
                                            APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icons->folder.path().c_str());
            if (!indicator) {
                icons->folder.remove_png(image_name);
                return make_error("tray: the indicator could not be created");
            }
            icons->by_id[settings.id] = IndicatorIcon{indicator, image_name, std::move(settings.on_menu_event)};
            // Shown as the title: the indicator protocol of this library has no tooltip of its own.
            app_indicator_set_title(indicator, settings.tooltip ? settings.tooltip->c_str() : "");
            app_indicator_set_menu(indicator, GTK_MENU(build_menu(settings.menu, icons, settings.id)));
            app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
            return {};
        });
    }

    bool has_icon(const std::string& id) override {
        return on_main([icons = icons_, id]() -> Status {
                   if (!icons->by_id.count(id)) return make_error("no icon");
                   return {};
               })
            .ok();
    }

    Status set_menu(const std::string& id, TrayMenu menu) override {
        return on_main([icons = icons_, id, menu = std::move(menu)]() -> Status {
            auto it = icons->by_id.find(id);
            if (it == icons->by_id.end()) return make_error("tray: no icon \"" + id + "\"");
            if (!it->second.indicator) return {};
            // The indicator takes the menu and lets go of the previous one.
            app_indicator_set_menu(it->second.indicator, GTK_MENU(build_menu(menu, icons, id)));
            return {};
        });
    }

    Status set_image(const std::string& id, TrayImage image) override {
        return on_main([icons = icons_, id, image = std::move(image)]() -> Status {
            auto it = icons->by_id.find(id);
            if (it == icons->by_id.end()) return make_error("tray: no icon \"" + id + "\"");
            // A new name each time: hosts cache icons by name.
            const std::string image_name = safe_name(id) + "-" + std::to_string(icons->next_image++);
            if (auto written = icons->folder.write_png(image_name, image); !written) return written;
            if (it->second.indicator) app_indicator_set_icon_full(it->second.indicator, image_name.c_str(), "");
            icons->folder.remove_png(it->second.image_name);
            it->second.image_name = image_name;
            return {};
        });
    }

    Status set_tooltip(const std::string& id, std::optional<std::string> tooltip) override {
        return on_main([icons = icons_, id, tooltip = std::move(tooltip)]() -> Status {
            auto it = icons->by_id.find(id);
            if (it == icons->by_id.end()) return make_error("tray: no icon \"" + id + "\"");
            if (it->second.indicator) app_indicator_set_title(it->second.indicator, tooltip ? tooltip->c_str() : "");
            return {};
        });
    }

    Status set_title(const std::string& id, std::optional<std::string> title) override {
        return on_main([icons = icons_, id, title = std::move(title)]() -> Status {
            auto it = icons->by_id.find(id);
            if (it == icons->by_id.end()) return make_error("tray: no icon \"" + id + "\"");
            // The indicator's label is the text panels show beside the icon.
            const char* text = title ? title->c_str() : "";
            if (it->second.indicator) app_indicator_set_label(it->second.indicator, text, text);
            return {};
        });
    }

    void remove_icon(const std::string& id) override {
        (void)on_main([icons = icons_, id]() -> Status {
            auto it = icons->by_id.find(id);
            if (it == icons->by_id.end()) return {};
            icons->release(it->second);
            icons->by_id.erase(it);
            return {};
        });
    }

private:
    template <class F>
    Status on_main(F fn) {
        if (std::this_thread::get_id() == main_thread_) return fn();
        auto done = std::make_shared<std::promise<Status>>();
        auto result = done->get_future();
        queue_on_main_loop([done, fn = std::move(fn)]() mutable { done->set_value(fn()); });
        if (result.wait_for(kMainThreadWait) != std::future_status::ready) {
            return make_error("tray: the main loop did not carry out the operation");
        }
        return result.get();
    }

    const std::thread::id main_thread_;
    std::shared_ptr<Icons> icons_;
};

}  // namespace

Result<std::unique_ptr<Tray>> Tray::create() {
    auto folder = TrayIconFolder::create();
    if (!folder) return folder.error();
    return std::unique_ptr<Tray>(std::make_unique<AppIndicatorTray>(std::move(folder.value())));
}

}  // namespace tavrin::platform
