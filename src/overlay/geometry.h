// Placement of the overlays on the shared display: one record behind a
// blocking mutex, locked only for short read-and-update steps.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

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

// The overlay subsystem's state; any thread.
class Overlays {
public:
    OverlayGeometry geometry() const {
        std::lock_guard lock(mutex_);
        return geometry_;
    }
    void set_geometry(const OverlayGeometry& geometry) {
        std::lock_guard lock(mutex_);
        geometry_ = geometry;
    }
    // The teacher's name the control bar shows; replaced by every grant.
    std::string controller_name() const {
        std::lock_guard lock(mutex_);
        return controller_name_;
    }
    void set_controller_name(std::string name) {
        std::lock_guard lock(mutex_);
        controller_name_ = std::move(name);
    }
    // The bar's drag offset while the overlays are shown, else 0.
    std::int32_t current_offset() const {
        std::lock_guard lock(mutex_);
        return geometry_.set ? geometry_.offset : 0;
    }

private:
    mutable std::mutex mutex_;
    OverlayGeometry geometry_;
    std::string controller_name_;
};

}  // namespace tavrin::overlay
