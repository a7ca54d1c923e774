// The shared display's rectangle on the virtual desktop, and the mapping of
// the controller's 0..1 fractions to its pixels.
#pragma once

#include <cstdint>

namespace tavrin::input {

struct DisplayRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const DisplayRect&) const = default;
};

struct Pixel {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Pixel&) const = default;
};

// 0 maps to the left or top edge, 1 to the last column or row; fractions
// outside 0..1 are clamped and a value that is not a number maps to the edge.
Pixel map_to_screen(const DisplayRect& rect, float x, float y);

}  // namespace tavrin::input
