/*
 * Connects the tray icon to the rest of the application: state changes come in as new menus,
 * images and texts, and clicks go out as calls on windows_ and actions_. A click arrives in
 * on_tray_menu_event, which handles showing and quitting directly and spawns a coroutine for work
 * that has to wait. Each coroutine holds a shared_ptr to the object, while the icon's handler
 * holds only a weak one. No consent state is stored here; the tasks that need it ask
 * pending_request.
 */
#include "tray/app_tray.h"

#include <cstdlib>

#include "lib/log/log.h"
#include "tray/tray_icon_image.h"
#include "tray/tray_menu.h"

namespace tavrin::tray {
namespace {

const std::string kIconId(kTrayIconId);
constexpr const char* kMainWindow = "main";
constexpr const char* kStopReason = "controllee_stopped";
constexpr const char* kUnnamedTeacher = "Nauczyciel";

// An empty std::function throws when called, so each member is tested before the object exists. A
// new action in TrayActions has to be added here too.
bool complete(const TrayActions& a) {
    return a.pending_request && a.grant && a.deny && a.revoke_control && a.select_display && a.exit_app;
}

}  // namespace

std::shared_ptr<AppTray> AppTray::create(platform::Tray& tray, platform::Displays& displays,
                                         const capture::SelectedDisplay& selected, shell::WindowHost& windows,
                                         TrayActions actions) {
    // A missing action is a wiring mistake that no click should discover later.
    if (!complete(actions)) {
        log::error(log::kLib, "tray: an action is not wired");
        std::abort();
    }
    // make_shared needs a public constructor; the Key argument, which only this class can make,
    // keeps other callers out.
    return std::make_shared<AppTray>(Key{}, tray, displays, selected, windows, std::move(actions));
}

AppTray::AppTray(Key, platform::Tray& tray, platform::Displays& displays, const capture::SelectedDisplay& selected,
                 shell::WindowHost& windows, TrayActions actions)
    : tray_(tray), displays_(displays), selected_(selected), windows_(windows), actions_(std::move(actions)) {}

platform::TrayMenu AppTray::current_menu(const std::optional<std::string>& pending_teacher) {
    // Read anew each time: the check mark and the submenu follow the displays
    // attached now.
    return build_tray_menu(pending_teacher, capture::list_displays(displays_), selected_display_number(selected_));
}

Status AppTray::build_first_tray() {
    platform::TrayIconSettings settings;
    settings.id = kIconId;
    settings.image = draw_tray_icon(kIdleColour);
    settings.template_image = true;
    settings.menu = current_menu(std::nullopt);
    // A strong pointer here would let the icon's handler keep the object alive. With the weak one,
    // a click that comes after the last owner is gone does nothing.
    std::weak_ptr<AppTray> weak = weak_from_this();
    settings.on_menu_event = [weak](const std::string& item_id) {
        if (auto self = weak.lock()) self->on_tray_menu_event(item_id);
    };
    return tray_.add_icon(std::move(settings));
}

void AppTray::set_tray_consent(const std::optional<std::string>& pending_teacher) {
    // Consent can change after remove() has taken the icon away, so this case is an ordinary one
    // and ends quietly.
    if (!tray_.has_icon(kIconId)) return;
    // The model is plain values and cannot fail to build; a refusal to take
    // it is ignored, as is any failure of the tray itself.
    (void)tray_.set_menu(kIconId, current_menu(pending_teacher));
}

void AppTray::update_tray_icon(bool active) {
    (void)tray_.set_image(kIconId, draw_tray_icon(active ? kActiveColour : kIdleColour));
}

void AppTray::set_tooltip(const std::optional<std::string>& tooltip) { (void)tray_.set_tooltip(kIconId, tooltip); }

void AppTray::set_title(const std::optional<std::string>& title) { (void)tray_.set_title(kIconId, title); }

void AppTray::remove() { tray_.remove_icon(kIconId); }

void AppTray::on_tray_menu_event(const std::string& item_id) {
    // Fixed ids are compared whole, and display ids are matched by prefix because their number
    // varies. An id that fits none of the branches is ignored without a log entry.
    if (item_id == kShowItem) {
        windows_.show_window(kMainWindow);
    } else if (item_id == kQuitItem) {
        actions_.exit_app(0);
    } else if (item_id == kStopShareItem) {
        // The task takes the shared_ptr by value, so the object stays alive in the coroutine's
        // frame across its suspensions, even if the other owners let go meanwhile.
        async::spawn(stop_share_task(shared_from_this()));
    } else if (item_id == kDenyItem) {
        async::spawn(deny_task(shared_from_this()));
    } else if (item_id == kAllowItem) {
        async::spawn(allow_task(shared_from_this()));
    } else if (item_id.starts_with(kDisplayItemPrefix)) {
        if (auto display = display_item_number(item_id)) {
            async::spawn(select_display_task(shared_from_this(), *display));
        } else {
            log::warn(log::kLib, "pozycja menu ekranu bez poprawnego id", {{"id", item_id}});
        }
    }
}

async::Task<void> AppTray::stop_share_task(std::shared_ptr<AppTray> self) {
    // Revoking always ends idle and announces it; its listeners do the rest.
    co_await self->actions_.revoke_control(kStopReason);
}

async::Task<void> AppTray::deny_task(std::shared_ptr<AppTray> self) {
    // Menu items carry no request id, so the pending request is looked up at the time of the
    // click. If it has been answered or withdrawn by then, there is nothing left to deny.
    auto pending = co_await self->actions_.pending_request();
    if (!pending) co_return;
    co_await self->actions_.deny(pending->request_id);
}

async::Task<void> AppTray::allow_task(std::shared_ptr<AppTray> self) {
    auto pending = co_await self->actions_.pending_request();
    // Unlike a late denial, an allow that finds no request is logged, because the click had no
    // effect.
    if (!pending) {
        log::warn(log::kLib, "tray consent allow — brak pending requestu");
        co_return;
    }
    Status granted = co_await self->actions_.grant(pending->request_id);
    if (!granted) {
        log::error(log::kLib, "tray consent allow → on_grant failed", {{"error", granted.error().text()}});
    }
}

async::Task<void> AppTray::select_display_task(std::shared_ptr<AppTray> self, std::uint32_t display) {
    // The selection is awaited before the rebuild because current_menu reads selected_ to place
    // the check mark.
    co_await self->actions_.select_display(display);
    // Rebuilding replaces the whole menu, so the consent state has to be fetched again; passing
    // none would swap the allow and deny items for the stop item while a request is still waiting.
    auto pending = co_await self->actions_.pending_request();
    std::optional<std::string> teacher;
    // An empty name still means a pending request, so it gets a placeholder instead of being
    // treated as none.
    if (pending) teacher = pending->controller_name.empty() ? kUnnamedTeacher : pending->controller_name;
    // The rebuild waits for the main thread: not on a runtime worker.
    auto rebuild = async::run_blocking([self, teacher] { self->set_tray_consent(teacher); });
    co_await std::move(rebuild);
}

}  // namespace tavrin::tray
