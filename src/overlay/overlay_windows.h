// The two windows over the shared display while it is shared: the frame
// ("overlay-frame"), a red border that lets every click through, and the
// control bar ("overlay"), which names the controller, can be dragged
// sideways and stops control.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "lib/async/runtime.h"
#include "lib/core/result.h"
#include "overlay/bar_rule.h"
#include "overlay/geometry.h"
#include "platform/window_system.h"
#include "shell/event_sink.h"
#include "shell/window_host.h"

namespace tavrin::overlay {

inline constexpr const char* kFrameLabel = "overlay-frame";
inline constexpr const char* kFramePage = "overlay-frame.html";
inline constexpr const char* kFrameTitle = "Zadivavo Tavrin — udostępnianie ekranu";
inline constexpr const char* kBarLabel = "overlay";
inline constexpr const char* kBarPage = "overlay.html";
inline constexpr const char* kBarTitle = "Zadivavo Tavrin — sterowanie aktywne";
// To the bar only; payload `show_payload`.
inline constexpr const char* kShowEvent = "overlay:show";
inline constexpr const char* kFallbackControllerName = "Nauczyciel";
// The frame page's border; the only part of the frame drawn where the
// system cannot show transparent windows.
inline constexpr int kFrameBorder = 3;

// {"controllerName": name}
shell::json show_payload(const std::string& controller_name);

// Settings of an overlay window: 360 x 26, fixed size, no frame,
// transparent, on top, never taking the focus, not in the taskbar, no
// shadow. Built hidden: it is shown once it has been placed. Without a
// compositor the frame keeps only its border and the bar only its pill.
platform::WindowSettings overlay_window_settings(const std::string& label, const std::string& page,
                                                 const std::string& title);
Status build_overlay_window(shell::WindowHost& windows, const std::string& label, const std::string& page,
                            const std::string& title);

class OverlayWindows {
public:
    // `windows` and `events` must outlive this object and every task it starts.
    OverlayWindows(shell::WindowHost& windows, shell::EventSink& events, std::shared_ptr<Overlays> overlays);

    // Shows (or hides) the overlays on `display` in a detached task. Any thread.
    void overlay_sync_task(const DisplayRect& display, bool show);
    // The same as a task to await. The request takes its turn at this call;
    // its task applies it on the main thread unless a later request was made
    // meanwhile, so the last request decides what is on screen.
    async::Task<void> overlay_sync(const DisplayRect& display, bool show);

    // The bodies the task applies. Meant for the main thread; elsewhere each
    // window call waits for it. `show_overlays` fails when a window cannot be
    // built or the event cannot be sent; the record stays as the show left it.
    Status show_overlays(const DisplayRect& display);
    void hide_overlays();

    // Commands of the bar's page, carried out on the main thread, where the
    // shows and hides are too. Any thread.
    async::Task<void> overlay_drag(std::int32_t offset);
    async::Task<void> overlay_fit(double width);
    std::int32_t overlay_offset() const { return overlays_->current_offset(); }

    // Puts the bar where the record says; nothing when its window is gone.
    void place_overlay_bar(const OverlayGeometry& geometry);

private:
    async::Task<void> on_main(std::function<void()> work);
    async::Task<void> apply(std::uint64_t turn, DisplayRect display, bool show);

    shell::WindowHost& windows_;
    shell::EventSink& events_;
    std::shared_ptr<Overlays> overlays_;
    std::atomic<std::uint64_t> last_request_{0};
};

}  // namespace tavrin::overlay
