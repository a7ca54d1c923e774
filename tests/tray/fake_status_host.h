// A notification area for tests, on the test's own session bus: it owns
// org.kde.StatusNotifierWatcher, says a host is present, accepts item
// registrations, reads the registered item's properties and dbusmenu layout,
// and clicks menu items. It lives on a thread of its own and goes away with
// the object.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace tavrin::tray::fakes {

struct MenuNode {
    std::int32_t id = 0;
    std::string label;
    std::string type;              // "separator" or empty
    std::string toggle_type;       // "checkmark" or empty
    std::int32_t toggle_state = 0;
    bool enabled = true;
    bool visible = true;
    std::string children_display;  // "submenu" for a submenu
    std::vector<MenuNode> children;
};

// Depth first; the first node with that label.
const MenuNode* find_by_label(const MenuNode& root, const std::string& label);

class FakeStatusHost {
public:
    struct Item {
        std::string bus_name;
        std::string object_path;
    };

    // Fails without a session bus or when another watcher owns the name.
    // With `only_from`, registrations from other bus names are answered but
    // not kept (other programs on the same bus).
    static Result<std::unique_ptr<FakeStatusHost>> start(std::string only_from = {});
    ~FakeStatusHost();
    FakeStatusHost(const FakeStatusHost&) = delete;

    // The last item that registered, if any.
    std::optional<Item> item() const;
    // A text or object-path property of org.kde.StatusNotifierItem.
    Result<std::string> item_property(const std::string& name);
    // The whole dbusmenu tree of the item's "Menu" object.
    Result<MenuNode> menu_layout();
    // Sends the dbusmenu "clicked" event for the item with that id.
    Status click(std::int32_t id);

    struct Impl;

private:
    explicit FakeStatusHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::tray::fakes
