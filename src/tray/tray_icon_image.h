// The tray image, drawn in code: a dot, a ring and an arc open at the top,
// red while the screen is shared and black otherwise.
#pragma once

#include <cstdint>

#include "platform/tray.h"

namespace tavrin::tray {

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
};

inline constexpr Rgb kActiveColour{220, 38, 38};  // the screen is shared
inline constexpr Rgb kIdleColour{0, 0, 0};
inline constexpr std::uint32_t kTrayIconSize = 36;

// 36x36 RGBA, 3x3 samples per pixel; the colour with the covered share as alpha.
platform::TrayImage draw_tray_icon(Rgb colour);

}  // namespace tavrin::tray
