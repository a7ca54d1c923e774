/*
 * Shows, moves and closes the two overlay windows, while the shared record in Overlays decides
 * where the bar belongs. A sync request runs in a detached task on the blocking pool, where
 * showing first stores the new record, then builds a missing window, places it and reveals it, the
 * frame before the bar. Drag and fit commands update the record and move the bar only if the
 * record is still set. Hiding clears the record before it closes the windows.
 */
#include "overlay/overlay_windows.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "lib/async/runtime.h"
#include "lib/log/log.h"

namespace tavrin::overlay {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::overlay";

Error builder_error(const char* label, const Error& cause) {
    return Error("overlay window builder (" + std::string(label) + "): " + cause.text(), cause);
}

// Casting a size above INT_MAX directly would give a negative number; 4294967295 becomes
// 2147483647 here instead.
int clamped(std::uint32_t size) { return static_cast<int>(std::min<std::uint32_t>(size, INT_MAX)); }

}  // namespace

platform::WindowSettings overlay_window_settings(const std::string& label, const std::string& page,
                                                 const std::string& title) {
    platform::WindowSettings s;
    s.label = label;
    s.url = page;
    s.title = title;
    s.width = static_cast<int>(kInitialBarWidth);
    s.height = static_cast<int>(kBarHeight);
    s.resizable = false;
    s.decorations = false;
    s.transparent = true;
    s.always_on_top = true;
    s.focus = false;
    s.skip_taskbar = true;
    s.shadow = false;
    s.visible = false;
    if (label == kFrameLabel) s.uncomposited_border = kFrameBorder;
    return s;
}

Status build_overlay_window(shell::WindowHost& windows, const std::string& label, const std::string& page,
                            const std::string& title) {
    return windows.build_window(overlay_window_settings(label, page, title));
}

OverlayWindows::OverlayWindows(shell::WindowHost& windows, shell::EventSink& events,
                               std::shared_ptr<Overlays> overlays)
    : windows_(windows), events_(events), overlays_(std::move(overlays)) {}

// The lambda captures nothing and takes its values as parameters, because a coroutine copies its
// parameters into its frame, while captures would be gone with the lambda once this function
// returns.
void OverlayWindows::overlay_sync_task(const DisplayRect& display, bool show) {
    // The window host waits for the main thread: run on the blocking pool.
    auto task = [](OverlayWindows* self, DisplayRect display, bool show) -> async::Task<void> {
        auto op = async::run_blocking([self, display, show] {
            if (!show) {
                self->hide_overlays();
                return;
            }
            if (auto shown = self->show_overlays(display); !shown) {
                log::warn(kTarget, "nakładka udostępniania: błąd", {{"error", shown.error().text()}});
            }
        });
        co_await std::move(op);
    };
    async::spawn(task(this, display, show));
}

Status OverlayWindows::show_overlays(const DisplayRect& display) {
    // An empty display counts as success and leaves the earlier record and windows as they are.
    if (display.width == 0 || display.height == 0) return {};
    const OverlayGeometry geometry = overlays_->show_on(display);

    // Click-through is set once, at build; placing is repeated on each show, so an existing frame
    // moves to the new display.
    if (!windows_.window_exists(kFrameLabel)) {
        auto built = build_overlay_window(windows_, kFrameLabel, kFramePage, kFrameTitle);
        if (!built) return builder_error(kFrameLabel, built.error());
        (void)windows_.set_click_through(kFrameLabel);
    }
    (void)windows_.place_window(kFrameLabel, display.x, display.y, clamped(display.width), clamped(display.height));
    (void)windows_.reveal_window(kFrameLabel);

    if (!windows_.window_exists(kBarLabel)) {
        auto built = build_overlay_window(windows_, kBarLabel, kBarPage, kBarTitle);
        if (!built) return builder_error(kBarLabel, built.error());
    }
    // Placed before it is revealed: a new window starts 360 wide, while a record that was still
    // set may hold another width.
    place_overlay_bar(geometry);
    (void)windows_.reveal_window(kBarLabel);

    std::string name = overlays_->controller_name();
    if (name.empty()) name = kFallbackControllerName;
    // The shell keeps the event until the page listens to it.
    events_.emit_to(kBarLabel, kShowEvent, shell::json{{"controllerName", name}});
    return {};
}

void OverlayWindows::hide_overlays() {
    // Cleared first, so a drag or fit arriving while the windows close gets no record and moves
    // nothing.
    overlays_->hide();
    for (const char* label : {kBarLabel, kFrameLabel}) {
        if (windows_.window_exists(label)) (void)windows_.close_window_by_label(label);
    }
}

void OverlayWindows::overlay_drag(std::int32_t offset) {
    if (auto geometry = overlays_->drag(offset)) place_overlay_bar(*geometry);
}

void OverlayWindows::overlay_fit(double width) {
    // The width is limited here because Overlays::fit stores what it is given.
    if (auto geometry = overlays_->fit(fitted_bar_width(width))) place_overlay_bar(*geometry);
}

void OverlayWindows::place_overlay_bar(const OverlayGeometry& geometry) {
    const WindowRect r = bar_rect(geometry);
    // A window that is gone answers with an error, which changes nothing.
    (void)windows_.place_window(kBarLabel, r.x, r.y, r.width, r.height);
}

}  // namespace tavrin::overlay
