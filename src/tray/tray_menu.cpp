/*
 * Builds the tray menu from plain arguments and parses the ids it puts on display items.
 * build_tray_menu assembles the entries in display order, and display_menu_item writes a display's
 * number into its id. When that item is clicked, display_item_number recovers the number from the
 * id, so the two must keep the same format. Nothing here touches the tray itself.
 */
#include "tray/tray_menu.h"

#include <charconv>

namespace tavrin::tray {
namespace {

using Entry = platform::TrayMenuEntry;

Entry item(std::string_view id, std::string text) {
    Entry e;
    e.kind = Entry::Kind::Item;
    e.id = std::string(id);
    e.text = std::move(text);
    return e;
}

Entry separator() {
    Entry e;
    e.kind = Entry::Kind::Separator;
    return e;
}

}  // namespace

std::optional<std::uint32_t> selected_display_number(const capture::SelectedDisplay& selected) {
    const std::uint32_t value = selected.index.load();
    // Zero is turned into an empty optional here, so display_menu_item can fall back to the
    // primary display.
    if (value == 0) return std::nullopt;
    return value;
}

platform::TrayMenuEntry display_menu_item(const capture::DisplayInfo& display,
                                          std::optional<std::uint32_t> selected) {
    Entry e;
    e.kind = Entry::Kind::Check;
    e.id = std::string(kDisplayItemPrefix) + std::to_string(display.index);
    e.text = capture::display_label(display);
    // With 2 selected only display 2 is checked, whether or not it is primary. A selected number
    // that matches no listed display leaves the whole submenu unchecked.
    e.checked = selected ? display.index == *selected : display.primary;
    return e;
}

platform::TrayMenuEntry display_submenu(std::vector<platform::TrayMenuEntry> items) {
    Entry e;
    e.kind = Entry::Kind::Submenu;
    e.text = "Udostępniany ekran";
    e.entries = std::move(items);
    return e;
}

platform::TrayMenu build_tray_menu(const std::optional<std::string>& pending_teacher,
                                   const std::vector<capture::DisplayInfo>& displays,
                                   std::optional<std::uint32_t> selected) {
    platform::TrayMenu menu;
    if (pending_teacher) {
        menu.push_back(item(kAllowItem, "✓ Pozwól sterować: " + *pending_teacher));
        menu.push_back(item(kDenyItem, "✗ Odmów"));
    } else {
        menu.push_back(item(kStopShareItem, "Zatrzymaj udostępnianie"));
    }
    // With fewer than two displays there is no choice to offer, so the submenu is left out.
    if (displays.size() >= 2) {
        std::vector<Entry> items;
        for (const auto& display : displays) items.push_back(display_menu_item(display, selected));
        menu.push_back(display_submenu(std::move(items)));
    }
    menu.push_back(separator());
    menu.push_back(item(kShowItem, "Pokaż okno"));
    menu.push_back(item(kQuitItem, "Zakończ"));
    return menu;
}

std::optional<std::uint32_t> display_item_number(std::string_view item_id) {
    if (!item_id.starts_with(kDisplayItemPrefix)) return std::nullopt;
    std::string_view digits = item_id.substr(kDisplayItemPrefix.size());
    // std::from_chars does not accept a leading plus, so it is removed first; "tray_display_+2"
    // gives 2.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        // A second sign, a space or a letter is refused here, so "++2" and "2a" give none.
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Digits alone can still overflow: 4294967295 is accepted, while 4294967296 sets ec and gives
    // none.
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace tavrin::tray
