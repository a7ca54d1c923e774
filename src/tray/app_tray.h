// The application's one tray icon "main": its first form, the menu rebuilt
// for the consent state, the image for the sharing state, and the clicks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/display.h"
#include "lib/async/runtime.h"
#include "lib/core/result.h"
#include "platform/displays.h"
#include "platform/tray.h"
#include "shell/window_host.h"
#include "tray/tray_actions.h"

namespace tavrin::tray {

class AppTray : public std::enable_shared_from_this<AppTray> {
public:
    // `tray`, `displays`, `selected` and `windows` must outlive the object
    // and the tasks its clicks start. Every action must be set.
    static std::shared_ptr<AppTray> create(platform::Tray& tray, platform::Displays& displays,
                                           const capture::SelectedDisplay& selected, shell::WindowHost& windows,
                                           TrayActions actions);

    // The icon "main" with the idle image and the menu without a pending
    // request. Main thread, once, during set-up; its failure fails the set-up.
    Status build_first_tray();

    // Rebuilds the whole menu: with a teacher's name the allow and deny items,
    // without one the stop item. Nothing when the icon is gone. Any thread.
    void set_tray_consent(const std::optional<std::string>& pending_teacher);

    // The red image while `active`, else the black one. Any thread.
    void update_tray_icon(bool active);

    // The icon's tooltip (none: no tooltip). Any thread.
    void set_tooltip(const std::optional<std::string>& tooltip);
    // The text beside the icon where the desktop shows one (none: no text). Any thread.
    void set_title(const std::optional<std::string>& title);

    // Takes the icon away, for the clean-up before the process ends.
    void remove();

    // The menu handler; runs on the main thread and only starts work.
    void on_tray_menu_event(const std::string& item_id);

    // Only create() can make one: clicks need the shared owner.
    class Key {
        friend class AppTray;
        Key() = default;
    };
    AppTray(Key, platform::Tray& tray, platform::Displays& displays, const capture::SelectedDisplay& selected,
            shell::WindowHost& windows, TrayActions actions);

private:

    platform::TrayMenu current_menu(const std::optional<std::string>& pending_teacher);

    static async::Task<void> stop_share_task(std::shared_ptr<AppTray> self);
    static async::Task<void> deny_task(std::shared_ptr<AppTray> self);
    static async::Task<void> allow_task(std::shared_ptr<AppTray> self);
    static async::Task<void> select_display_task(std::shared_ptr<AppTray> self, std::uint32_t display);

    platform::Tray& tray_;
    platform::Displays& displays_;
    const capture::SelectedDisplay& selected_;
    shell::WindowHost& windows_;
    const TrayActions actions_;
};

}  // namespace tavrin::tray
