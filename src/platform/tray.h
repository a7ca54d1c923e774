// An icon in the desktop's notification area with a menu: the image, a
// tooltip, the menu model and the clicks on its items. Icons are found again
// by their id; the program holds no handle of its own.
//
// Any thread: every operation is carried out on the main thread (the one that
// created the tray and runs the window loop); called elsewhere, it waits until
// the main thread has done it. Menu clicks arrive on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"

namespace tavrin::platform {

// 8 bits per channel, rows top to bottom, each row left to right.
struct TrayImage {
    std::vector<std::uint8_t> rgba;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const TrayImage&) const = default;
};

struct TrayMenuEntry {
    enum class Kind { Item, Check, Submenu, Separator };

    Kind kind = Kind::Item;
    std::string id;    // what a click reports; empty for submenus and separators
    std::string text;  // shown as is (no mnemonics, no accelerators)
    bool enabled = true;
    bool checked = false;                // check items only
    std::vector<TrayMenuEntry> entries;  // submenus only

    bool operator==(const TrayMenuEntry&) const = default;
};

using TrayMenu = std::vector<TrayMenuEntry>;

// Called on the main thread with the clicked item's id.
using TrayMenuHandler = std::function<void(const std::string& item_id)>;

struct TrayIconSettings {
    std::string id;
    TrayImage image;
    // Marks the image as a template for platforms that tint such images; no
    // effect on the desktops served here.
    bool template_image = false;
    std::optional<std::string> tooltip;
    TrayMenu menu;
    TrayMenuHandler on_menu_event;
};

class Tray {
public:
    virtual ~Tray() = default;

    // Shows a new icon; fails when the id is taken or the icon cannot be built.
    virtual Status add_icon(TrayIconSettings settings) = 0;
    virtual bool has_icon(const std::string& id) = 0;
    // Each replaces the whole value; fail when there is no such icon.
    virtual Status set_menu(const std::string& id, TrayMenu menu) = 0;
    virtual Status set_image(const std::string& id, TrayImage image) = 0;
    virtual Status set_tooltip(const std::string& id, std::optional<std::string> tooltip) = 0;
    // The short text some desktops show beside the icon; none removes it.
    virtual Status set_title(const std::string& id, std::optional<std::string> title) = 0;
    // Takes the icon off the notification area; nothing when there is none.
    virtual void remove_icon(const std::string& id) = 0;

    // The backend of this platform. Call on the main thread, after the
    // window system is up.
    static Result<std::unique_ptr<Tray>> create();
};

}  // namespace tavrin::platform
