// Where the control bar sits on the shared display and how far it may be
// dragged: pure arithmetic on one geometry record, in signed 64 bits.
#pragma once

#include <cstdint>

#include "overlay/geometry.h"

namespace tavrin::overlay {

inline constexpr std::uint32_t kInitialBarWidth = 360;
inline constexpr std::uint32_t kMinBarWidth = 120;
inline constexpr std::uint32_t kMaxBarWidth = 900;
inline constexpr std::uint32_t kBarHeight = 26;
// The pill's corner radius on the bar's page: the window is cut to it where
// nothing composites.
inline constexpr int kBarCornerRadius = 13;
// Gap between the display's top edge and the bar.
inline constexpr std::int32_t kBarTop = 6;

// A window rectangle in physical pixels of the virtual desktop.
struct WindowRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const WindowRect&) const = default;
};

// The bar's window: centred plus the offset, kept on the display; its size
// is the bar's in page pixels times the scale.
WindowRect bar_rect(const OverlayGeometry& geometry);

// The offset to store for a wanted one, measured from the centre as the
// display limits it, so the bar never leaves the display.
std::int32_t limited_offset(const OverlayGeometry& geometry, std::int64_t wanted);

// The bar width for the pill's measured width: rounded up, negative and
// not-a-number as 0, then kept within 120..900.
std::uint32_t fitted_bar_width(double measured);

}  // namespace tavrin::overlay
