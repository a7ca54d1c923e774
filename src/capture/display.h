// The attached displays: their description, the choice of one, its label and
// the substitute record used when the system describes no monitor at all.
#pragma once

#include <atomic>
#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/display_rect.h"
#include "platform/displays.h"

namespace tavrin::capture {

// One attached display. The empty value (no name, all zero) means "not
// determined yet".
// The display number chosen in the tray or by the teacher; 0: no choice
// (the primary display). Shared by the tray, the capturer and the room.
struct SelectedDisplay {
    std::atomic<std::uint32_t> index{0};
};

struct DisplayInfo {
    std::string name;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t index = 0;  // display number: the key a choice refers to
    bool primary = false;

    bool operator==(const DisplayInfo&) const = default;
};

// The display's place on the virtual desktop, for the input mapping and the
// overlays.
DisplayRect display_rect(const DisplayInfo& display);

// {"Ekran 1", 0, 0, 1920x1080, #1, primary}, for test failure messages.
void PrintTo(const DisplayInfo& display, std::ostream* out);

struct MonitorEntry {
    platform::MonitorHandle handle;
    DisplayInfo info;
};

// The number in a system device name: every "\\.\DISPLAY" removed, the rest
// read as an unsigned decimal (optional leading "+", digits only, no overflow).
std::optional<std::uint32_t> display_number(std::string_view device);

// The display of a monitor at its 1-based place in the enumeration; none when
// its rectangle is empty.
std::optional<DisplayInfo> describe_monitor(const platform::MonitorRecord& monitor, std::uint32_t position);

// Every describable monitor, in the system's order; empty when the system
// cannot enumerate them (logged).
std::vector<MonitorEntry> enumerate_monitors(platform::Displays& displays);
std::vector<DisplayInfo> list_displays(platform::Displays& displays);

// The chosen display, else the primary one, else the first; none for an
// empty list. A choice that is not attached is logged.
std::optional<DisplayInfo> resolve_display(const std::vector<DisplayInfo>& displays,
                                           std::optional<std::uint32_t> chosen);

// "DELL U2415 — 1920×1200 (główny)"
std::string display_label(const DisplayInfo& display);

// A record that is always usable: "Ekran" at the origin, primary, with the
// monitor's mode size when both sides are known and non-zero, else 1920×1080.
DisplayInfo fallback_display_info(platform::Displays& displays,
                                  const std::optional<platform::MonitorHandle>& monitor);

}  // namespace tavrin::capture
