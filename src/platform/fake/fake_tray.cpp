/*
 * Holds tray icons in a map keyed by id, so a test can see what the code under test did to them.
 * The four setters run the same steps: take mu_, return a forced failure if one is set, look the
 * icon up, then store the new value. Tests work from the other side: fail() plants the errors,
 * icon() returns a copy to inspect, and click() plays the user by running the stored menu handler.
 */
#include "platform/fake/fake_tray.h"

namespace tavrin::platform::fake {

// Reads failures_ without locking, so the caller must already hold mu_; locking it again here
// would deadlock, as std::mutex is not recursive.
std::optional<Error> FakeTray::failure(const std::string& operation) const {
    auto it = failures_.find(operation);
    if (it == failures_.end()) return std::nullopt;
    return make_error(it->second);
}

Status FakeTray::add_icon(TrayIconSettings settings) {
    std::lock_guard lock(mu_);
    if (auto err = failure("add_icon")) return *err;
    if (icons_.count(settings.id)) return make_error("tray icon \"" + settings.id + "\" exists already");
    // Copied before settings is moved from: the right side of the assignment is evaluated first,
    // so settings.id could no longer serve as the key.
    const std::string id = settings.id;
    icons_[id] = Icon{std::move(settings), std::nullopt, 0, 0};
    return {};
}

bool FakeTray::has_icon(const std::string& id) {
    std::lock_guard lock(mu_);
    return icons_.count(id) > 0;
}

Status FakeTray::set_menu(const std::string& id, TrayMenu menu) {
    std::lock_guard lock(mu_);
    // The forced failure comes before the lookup, so it wins even for an unknown id and leaves
    // both the menu and menu_sets untouched.
    if (auto err = failure("set_menu")) return *err;
    auto it = icons_.find(id);
    if (it == icons_.end()) return make_error("no tray icon \"" + id + "\"");
    it->second.settings.menu = std::move(menu);
    ++it->second.menu_sets;
    return {};
}

Status FakeTray::set_image(const std::string& id, TrayImage image) {
    std::lock_guard lock(mu_);
    if (auto err = failure("set_image")) return *err;
    auto it = icons_.find(id);
    if (it == icons_.end()) return make_error("no tray icon \"" + id + "\"");
    it->second.settings.image = std::move(image);
    ++it->second.image_sets;
    return {};
}

Status FakeTray::set_tooltip(const std::string& id, std::optional<std::string> tooltip) {
    std::lock_guard lock(mu_);
    if (auto err = failure("set_tooltip")) return *err;
    auto it = icons_.find(id);
    if (it == icons_.end()) return make_error("no tray icon \"" + id + "\"");
    it->second.settings.tooltip = std::move(tooltip);
    return {};
}

Status FakeTray::set_title(const std::string& id, std::optional<std::string> title) {
    std::lock_guard lock(mu_);
    if (auto err = failure("set_title")) return *err;
    auto it = icons_.find(id);
    if (it == icons_.end()) return make_error("no tray icon \"" + id + "\"");
    it->second.title = std::move(title);
    return {};
}

void FakeTray::remove_icon(const std::string& id) {
    std::lock_guard lock(mu_);
    icons_.erase(id);
}

std::optional<FakeTray::Icon> FakeTray::icon(const std::string& id) const {
    std::lock_guard lock(mu_);
    auto it = icons_.find(id);
    if (it == icons_.end()) return std::nullopt;
    return it->second;
}

bool FakeTray::click(const std::string& icon_id, const std::string& item_id) {
    TrayMenuHandler handler;
    {
        std::lock_guard lock(mu_);
        auto it = icons_.find(icon_id);
        if (it == icons_.end()) return false;
        // A copy, so the handler stays callable even if it removes its own icon. item_id is passed
        // on without being checked against the menu.
        handler = it->second.settings.on_menu_event;
    }
    // Outside the lock: the handler may call back into the tray.
    if (handler) handler(item_id);
    return true;
}

void FakeTray::fail(const std::string& operation, std::optional<std::string> error_text) {
    std::lock_guard lock(mu_);
    if (error_text) {
        failures_[operation] = *error_text;
    } else {
        failures_.erase(operation);
    }
}

}  // namespace tavrin::platform::fake
