/*
 * Hands out one process-wide geometry record, built on first use, and reads the bar's offset under
 * its lock.
 */
#include "overlay/geometry.h"

namespace tavrin::overlay {

OverlayGeometryCell& overlay_geometry() {
    static OverlayGeometryCell cell;
    return cell;
}

std::int32_t current_overlay_offset() {
    auto& cell = overlay_geometry();
    std::lock_guard lock(cell.mutex);
    return cell.value.set ? cell.value.offset : 0;
}

}  // namespace tavrin::overlay
