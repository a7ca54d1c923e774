// The tray menu as a value: its items, their texts and order, the display
// submenu and its check mark, and the numbers in display item ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/display.h"
#include "platform/tray.h"

namespace tavrin::tray {

inline constexpr std::string_view kTrayIconId = "main";

inline constexpr std::string_view kAllowItem = "tray_consent_allow";
inline constexpr std::string_view kDenyItem = "tray_consent_deny";
inline constexpr std::string_view kStopShareItem = "tray_stop_share";
inline constexpr std::string_view kShowItem = "tray_show";
inline constexpr std::string_view kQuitItem = "tray_quit";
inline constexpr std::string_view kDisplayItemPrefix = "tray_display_";

// The chosen display number of the shared cell; 0 means none.
std::optional<std::uint32_t> selected_display_number(const capture::SelectedDisplay& selected);

// One check item of the display submenu. Checked: the display with the
// selected number, or the primary one when none is selected.
platform::TrayMenuEntry display_menu_item(const capture::DisplayInfo& display,
                                          std::optional<std::uint32_t> selected);
// "Udostępniany ekran" holding `items`.
platform::TrayMenuEntry display_submenu(std::vector<platform::TrayMenuEntry> items);

// The whole menu: allow and deny while a teacher's request is pending (else
// the stop item), the display submenu with two or more displays, then the
// separator, "Pokaż okno" and "Zakończ".
platform::TrayMenu build_tray_menu(const std::optional<std::string>& pending_teacher,
                                   const std::vector<capture::DisplayInfo>& displays,
                                   std::optional<std::uint32_t> selected);

// The number after "tray_display_": unsigned 32-bit decimal with an optional
// leading "+". None for anything else, including an id without the prefix.
std::optional<std::uint32_t> display_item_number(std::string_view item_id);

}  // namespace tavrin::tray
