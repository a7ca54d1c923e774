/*
 * Decides by table lookup whether a page in a given window may call a built-in command. On first
 * use the grant rows are flattened into one map from "area|command" to a bit mask of windows. A
 * check strips the prefix from the command, finds its mask and tests the bit that belongs to the
 * calling window's label. A command absent from the map and a label without a bit both end in
 * refusal. The map is const once built, so later lookups share it without a lock.
 */
#include "shell/access_list.h"

#include <array>
#include <initializer_list>
#include <map>

namespace tavrin::shell {
namespace {

// One bit per window, so a row can grant several windows with | and a check needs a single &.
enum Grant : unsigned { kMain = 1u, kConsent = 2u, kOverlay = 4u };
constexpr unsigned kPages = kMain | kConsent;

// An area may fill more than one row when its commands go to different windows, as "event" does.
struct AreaGrant {
    std::string_view area;
    std::initializer_list<std::string_view> commands;
    unsigned windows;
};

// Built-in commands a page of ours may call, by window label. Everything
// else is refused, and "overlay-frame" holds no grant at all.
const std::array<AreaGrant, 14> kGrants{{
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "shell_version"},
     kPages},
    {"deep-link", {"get_current"}, kPages},
    {"dialog", {"message", "open", "save"}, kPages},
    {"event", {"emit", "emit_to"}, kPages},
    {"event", {"listen", "unlisten"}, kPages | kOverlay},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, kPages},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"},
     kPages},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"},
     kPages},
    {"resources", {"close"}, kPages},
    {"shell", {"open"}, kPages},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
      "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
     kPages},
    {"updater", {"check", "download", "download_and_install", "install"}, kPages},
    {"webview",
     {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position",
      "webview_size"},
     kPages},
    {"window",
     {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
      "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
      "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
      "is_resizable", "is_visible", "monitor_from_point", "outer_position", "outer_size",
      "primary_monitor", "scale_factor", "scene_identifier", "set_focus", "show", "theme",
      "title"},
     kPages},
}};

using Table = std::map<std::string, unsigned, std::less<>>;

Table build_table() {
    Table table;
    for (const auto& grant : kGrants) {
        for (auto command : grant.commands) {
            // operator[] starts a new key at 0, and |= merges rows that repeat a command.
            // "event|listen" ends up with 1 | 2 | 4 = 7, "event|emit" with 1 | 2 = 3.
            table[std::string(grant.area) + "|" + std::string(command)] |= grant.windows;
        }
    }
    return table;
}

const Table& table() {
    static const Table instance = build_table();
    return instance;
}

unsigned window_bit(std::string_view label) {
    if (label == "main") return kMain;
    if (label == "consent") return kConsent;
    if (label == "overlay") return kOverlay;
    // An unknown label yields no bits, and 0 & mask is 0 for every command.
    return 0;
}

}  // namespace

bool CommandAccessList::allowed(std::string_view command, std::string_view window_label,
                                bool own_origin) const {
    // Tested before the lookup: a foreign page is refused whatever window it is loaded in.
    if (!own_origin) return false;
    constexpr std::string_view prefix = "plugin:";
    // "plugin:window|close" is looked up as "window|close"; a name without the prefix is looked up
    // as it stands.
    if (command.starts_with(prefix)) command.remove_prefix(prefix.size());
    auto it = table().find(command);
    return it != table().end() && (it->second & window_bit(window_label)) != 0;
}

// Counts distinct commands, not rows of the grant list.
std::size_t CommandAccessList::size() const { return table().size(); }

const CommandAccessList& CommandAccessList::instance() {
    static const CommandAccessList list;
    return list;
}

std::string acl_refusal_text(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

}  // namespace tavrin::shell
