// The mapping of the controller's 0..1 fractions to the pixels of the
// shared display's rectangle.
#pragma once

#include <cstdint>

#include "lib/core/display_rect.h"

namespace tavrin::input {

using tavrin::DisplayRect;

struct Pixel {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Pixel&) const = default;
};

// 0 maps to the left or top edge, 1 to the last column or row; fractions
// outside 0..1 are clamped and a value that is not a number maps to the edge.
Pixel map_to_screen(const DisplayRect& rect, float x, float y);

}  // namespace tavrin::input
