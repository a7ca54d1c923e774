/*
 * Turns fractions of a display into a virtual-desktop pixel, with one helper that clamps, rounds
 * and saturates each axis.
 */
#include "input/display_rect.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin::input {
namespace {

// With origin -1920 and size 1920, 0.5 gives offset 960 and pixel -960; 1 gives 1920, which is cut
// to 1919 and pixel -1. A size of 0 counts as 1, so the result is the origin.
std::int32_t map_axis(std::int32_t origin, std::uint32_t size, float fraction) {
    if (!std::isnan(fraction)) fraction = std::clamp(fraction, 0.0f, 1.0f);
    const float scaled = std::round(static_cast<float>(size) * fraction);  // halves away from zero
    std::int64_t offset = std::isnan(scaled) ? 0 : static_cast<std::int64_t>(scaled);
    const std::int64_t last = static_cast<std::int64_t>(std::max<std::uint32_t>(size, 1)) - 1;
    offset = std::min(offset, last);
    // A rectangle reaching past the 32-bit range saturates instead of wrapping.
    const std::int64_t pixel = static_cast<std::int64_t>(origin) + offset;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(pixel, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

Pixel map_to_screen(const DisplayRect& rect, float x, float y) {
    return {map_axis(rect.left, rect.width, x), map_axis(rect.top, rect.height, y)};
}

}  // namespace tavrin::input
