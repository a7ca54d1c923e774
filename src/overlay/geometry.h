// Placement of the overlays on the shared display: one process-wide record
// behind a blocking mutex, locked only for short read-and-update steps.
#pragma once

#include <cstdint>
#include <mutex>

namespace tavrin::overlay {

struct OverlayGeometry {
    bool set = false;  // the other fields count only while set
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bar_width = 0;
    std::int32_t offset = 0;  // horizontal drag offset of the bar from centre
};

struct OverlayGeometryCell {
    std::mutex mutex;
    OverlayGeometry value;
};

// The process-wide overlay placement.
OverlayGeometryCell& overlay_geometry();

// The bar's drag offset while the overlays are shown, else 0.
std::int32_t current_overlay_offset();

}  // namespace tavrin::overlay
