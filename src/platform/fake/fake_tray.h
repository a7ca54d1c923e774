// A tray that keeps its icons in memory: tests read the menu, the image and
// the tooltip, click items, and make operations fail.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/tray.h"

namespace tavrin::platform::fake {

class FakeTray final : public Tray {
public:
    struct Icon {
        TrayIconSettings settings;  // image, menu and tooltip as last set
        std::optional<std::string> title;
        int menu_sets = 0;          // successful set_menu calls
        int image_sets = 0;         // successful set_image calls
    };

    Status add_icon(TrayIconSettings settings) override;
    bool has_icon(const std::string& id) override;
    Status set_menu(const std::string& id, TrayMenu menu) override;
    Status set_image(const std::string& id, TrayImage image) override;
    Status set_tooltip(const std::string& id, std::optional<std::string> tooltip) override;
    Status set_title(const std::string& id, std::optional<std::string> title) override;
    void remove_icon(const std::string& id) override;

    // A copy of the icon as it stands; none when there is no such icon.
    std::optional<Icon> icon(const std::string& id) const;
    // Calls the icon's menu handler on the calling thread, as the desktop
    // would on the main thread. False when there is no such icon.
    bool click(const std::string& icon_id, const std::string& item_id);
    // Later calls of that operation fail with this text (nullopt: succeed again).
    // Operation names: "add_icon", "set_menu", "set_image", "set_tooltip", "set_title".
    void fail(const std::string& operation, std::optional<std::string> error_text);

private:
    std::optional<Error> failure(const std::string& operation) const;

    mutable std::mutex mu_;
    std::map<std::string, Icon> icons_;
    std::map<std::string, std::string> failures_;
};

}  // namespace tavrin::platform::fake
