// Placement of the overlays on the shared display: one record behind a
// blocking mutex, locked only for short read-and-update steps.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "lib/core/display_rect.h"

namespace tavrin::overlay {

struct OverlayGeometry {
    bool set = false;  // the other fields count only while set
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t bar_width = 0;
    std::int32_t offset = 0;  // horizontal drag offset of the bar from centre
    // Physical pixels per page pixel in the bar's window: `bar_width` is in
    // page pixels (as the page measures its pill), the rest in physical ones.
    std::uint32_t scale = 1;
    bool operator==(const OverlayGeometry&) const = default;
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
    // Starts (or renews) showing on `display`: the bar keeps its width while
    // shown, and its offset when the display is the same; else 360 wide and
    // centred; `scale` as the bar's window has it. Returns the record as stored.
    OverlayGeometry show_on(const DisplayRect& display, std::uint32_t scale = 1);
    // The other fields keep their values but no longer count.
    void hide();
    // Moves the bar to the wanted offset as far as the display allows;
    // the stored record, or none while hidden.
    std::optional<OverlayGeometry> drag(std::int32_t wanted);
    // A new bar width; the offset is limited again for it. None while hidden.
    std::optional<OverlayGeometry> fit(std::uint32_t bar_width);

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
