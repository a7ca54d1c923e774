#include "overlay/bar_rule.h"
#include "overlay/geometry.h"

#include <algorithm>

namespace tavrin::overlay {

OverlayGeometry Overlays::show_on(const DisplayRect& d, std::uint32_t scale) {
    std::lock_guard lock(mutex_);
    OverlayGeometry& g = geometry_;
    const bool same_display = g.set && g.x == d.left && g.y == d.top && g.width == d.width && g.height == d.height;
    const std::uint32_t bar_width = g.set ? g.bar_width : kInitialBarWidth;
    const std::int32_t offset = same_display ? g.offset : 0;
    g = {true, d.left, d.top, d.width, d.height, bar_width, offset, std::max<std::uint32_t>(scale, 1)};
    return g;
}

void Overlays::hide() {
    std::lock_guard lock(mutex_);
    geometry_.set = false;
}

std::optional<OverlayGeometry> Overlays::drag(std::int32_t wanted) {
    std::lock_guard lock(mutex_);
    if (!geometry_.set) return std::nullopt;
    geometry_.offset = limited_offset(geometry_, wanted);
    return geometry_;
}

std::optional<OverlayGeometry> Overlays::fit(std::uint32_t bar_width) {
    std::lock_guard lock(mutex_);
    if (!geometry_.set) return std::nullopt;
    geometry_.bar_width = bar_width;
    // The new width must be stored first, since the limit is worked out from this record.
    geometry_.offset = limited_offset(geometry_, geometry_.offset);
    return geometry_;
}

}  // namespace tavrin::overlay
