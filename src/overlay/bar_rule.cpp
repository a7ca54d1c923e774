/*
 * Turns a geometry record into the bar's rectangle and limits its drag. Both work from one span of
 * allowed left edges, so a stored offset and the placed window agree.
 */
#include "overlay/bar_rule.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin::overlay {
namespace {

struct Span {
    std::int64_t centre;
    std::int64_t lo;
    std::int64_t hi;
};

std::int64_t physical(std::uint32_t page_pixels, const OverlayGeometry& g) {
    return static_cast<std::int64_t>(page_pixels) * std::max<std::uint32_t>(g.scale, 1);
}

// A 1920 wide display at x 0 with a 360 bar at scale 2 leaves 1200 free: left edges 0 to 1200,
// centre 600. A bar wider than the display gets hi == lo, as std::clamp needs lo <= hi, and sits
// at the left edge.
Span bar_span(const OverlayGeometry& g) {
    const std::int64_t free = static_cast<std::int64_t>(g.width) - physical(g.bar_width, g);
    const std::int64_t x = g.x;
    return {x + free / 2, x, std::max(x + free, x)};
}

template <class T>
T saturate(std::int64_t v) {
    return static_cast<T>(std::clamp<std::int64_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
}

}  // namespace

WindowRect bar_rect(const OverlayGeometry& g) {
    const Span s = bar_span(g);
    const std::int64_t left = std::clamp(s.centre + g.offset, s.lo, s.hi);
    return {saturate<int>(left), saturate<int>(static_cast<std::int64_t>(g.y) + kBarTop),
            saturate<int>(physical(g.bar_width, g)), saturate<int>(physical(kBarHeight, g))};
}

std::int32_t limited_offset(const OverlayGeometry& g, std::int64_t wanted) {
    const Span s = bar_span(g);
    const std::int64_t moved = std::clamp(s.centre + wanted, s.lo, s.hi);
    // Both ends are clamped, so a bar too wide to move yields 0.
    return saturate<std::int32_t>(moved - std::clamp(s.centre, s.lo, s.hi));
}

std::uint32_t fitted_bar_width(double measured) {
    double up = std::ceil(measured);
    std::uint32_t w = 0;
    // Sorted out before the cast, which is undefined for NaN or values out of range; 360.2 gives
    // 361.
    if (std::isnan(up) || up <= 0) {
        w = 0;
    } else if (up >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        w = std::numeric_limits<std::uint32_t>::max();
    } else {
        w = static_cast<std::uint32_t>(up);
    }
    return std::clamp(w, kMinBarWidth, kMaxBarWidth);
}

}  // namespace tavrin::overlay
