/*
 * Shows, moves and removes the two overlay windows, keeping them in step with the shared geometry
 * record. Requests to show or hide take a number when made and are applied on the main thread,
 * where an outdated number is dropped. A show updates the record first, then builds missing
 * windows, places and reveals them, and sends the bar its name. Drags and width changes go through
 * the same record, and the window is placed from what the record returns.
 */
#include "overlay/overlay_windows.h"

#include <algorithm>
#include <climits>
#include <string_view>

#include "lib/async/posted.h"
#include "lib/async/runtime.h"
#include "lib/log/log.h"

namespace tavrin::overlay {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::overlay";

// The label and the cause's text are joined because the log line in `apply` prints only the text.
Error builder_error(const char* label, const Error& cause) {
    return Error("overlay window builder (" + std::string(label) + "): " + cause.text(), cause);
}

// A plain cast could turn a large size negative; 3000000000 becomes INT_MAX instead.
int clamped(std::uint32_t size) { return static_cast<int>(std::min<std::uint32_t>(size, INT_MAX)); }

}  // namespace

shell::json show_payload(const std::string& controller_name) { return {{"controllerName", controller_name}}; }

platform::WindowSettings overlay_window_settings(const std::string& label, const std::string& page,
                                                 const std::string& title) {
    platform::WindowSettings s;
    s.label = label;
    s.url = page;
    s.title = title;
    // The frame starts at the bar's size too; `show_overlays` gives it the display's size before
    // revealing it.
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
    if (label == kBarLabel) s.uncomposited_radius = kBarCornerRadius;
    return s;
}

Status build_overlay_window(shell::WindowHost& windows, const std::string& label, const std::string& page,
                            const std::string& title) {
    return windows.build_window(overlay_window_settings(label, page, title));
}

OverlayWindows::OverlayWindows(shell::WindowHost& windows, shell::EventSink& events,
                               std::shared_ptr<Overlays> overlays)
    : windows_(windows), events_(events), overlays_(std::move(overlays)) {}

void OverlayWindows::overlay_sync_task(const DisplayRect& display, bool show) {
    // The turn is taken while the argument is evaluated, before the task is spawned.
    async::spawn(overlay_sync(display, show));
}

async::Task<void> OverlayWindows::overlay_sync(const DisplayRect& display, bool show) {
    // The turn is taken here, in the order the requests are made; the tasks
    // may reach the main thread in any order.
    return apply(++last_request_, display, show);
}

// `display` is taken by value, so the task keeps its own copy after the caller's reference is
// gone.
async::Task<void> OverlayWindows::apply(std::uint64_t turn, DisplayRect display, bool show) {
    auto op = on_main([this, turn, display, show] {
        // Compared on the main thread, not before posting, so requests made while this one waited
        // count: with a show as 1 and a hide as 2, the show finds 2 and does nothing.
        if (turn != last_request_.load()) return;  // a later request decides
        if (!show) {
            hide_overlays();
            return;
        }
        if (auto shown = show_overlays(display); !shown) {
            log::warn(kTarget, "nakładka udostępniania: błąd", {{"error", shown.error().text()}});
        }
    });
    co_await std::move(op);
}

async::Task<void> OverlayWindows::on_main(std::function<void()> work) {
    // Window calls made on the main thread run at once; no worker waits for them.
    auto op = async::run_posted([this](std::function<void()> fn) { windows_.run_on_main(std::move(fn)); },
                                std::move(work));
    co_await std::move(op);
}

Status OverlayWindows::show_overlays(const DisplayRect& display) {
    // An empty display counts as success and leaves the record and any open windows as they are.
    if (display.width == 0 || display.height == 0) return {};
    // Raised to 1 before the cast, since a negative scale would wrap to a huge unsigned one.
    const auto scale = static_cast<std::uint32_t>(std::max(1, windows_.window_scale(kBarLabel)));
    const OverlayGeometry geometry = overlays_->show_on(display, scale);

    // A renewed show reuses the window and only places it again; click-through is set once, when
    // it is built.
    if (!windows_.window_exists(kFrameLabel)) {
        auto built = build_overlay_window(windows_, kFrameLabel, kFramePage, kFrameTitle);
        if (!built) return builder_error(kFrameLabel, built.error());
        (void)windows_.set_click_through(kFrameLabel);
    }
    (void)windows_.place_window(kFrameLabel, display.left, display.top, clamped(display.width), clamped(display.height));
    (void)windows_.reveal_window(kFrameLabel);

    if (!windows_.window_exists(kBarLabel)) {
        auto built = build_overlay_window(windows_, kBarLabel, kBarPage, kBarTitle);
        if (!built) return builder_error(kBarLabel, built.error());
    }
    place_overlay_bar(geometry);
    (void)windows_.reveal_window(kBarLabel);

    std::string name = overlays_->controller_name();
    if (name.empty()) name = kFallbackControllerName;
    // The shell keeps the event until the page listens to it.
    events_.emit_to(kBarLabel, kShowEvent, show_payload(name));
    return {};
}

void OverlayWindows::hide_overlays() {
    overlays_->hide();
    // At once rather than through the page's close: a show right behind this
    // hide must build new windows, not reuse ones about to go.
    for (const char* label : {kBarLabel, kFrameLabel}) {
        // Each label is checked by itself, as a show that failed midway can leave the frame
        // without a bar.
        if (windows_.window_exists(label)) (void)windows_.destroy_window_by_label(label);
    }
}

async::Task<void> OverlayWindows::overlay_drag(std::int32_t offset) {
    auto op = on_main([this, offset] {
        // The record gives none while hidden, so a drag that runs after a hide moves nothing.
        if (auto geometry = overlays_->drag(offset)) place_overlay_bar(*geometry);
    });
    co_await std::move(op);
}

async::Task<void> OverlayWindows::overlay_fit(double width) {
    auto op = on_main([this, width] {
        // A new width can shift the bar as well as resize it, because the offset is limited again.
        if (auto geometry = overlays_->fit(fitted_bar_width(width))) place_overlay_bar(*geometry);
    });
    co_await std::move(op);
}

void OverlayWindows::place_overlay_bar(const OverlayGeometry& geometry) {
    const WindowRect r = bar_rect(geometry);
    // A window that is gone answers with an error, which changes nothing.
    (void)windows_.place_window(kBarLabel, r.x, r.y, r.width, r.height);
}

}  // namespace tavrin::overlay
