// The shared display's rectangle on the virtual desktop, as the display list
// describes it: the one shape the input mapping and the overlays take.
#pragma once

#include <cstdint>

namespace tavrin {

struct DisplayRect {
    std::int32_t left = 0;  // signed: a display may lie left of or above the primary one
    std::int32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const DisplayRect&) const = default;
};

}  // namespace tavrin
