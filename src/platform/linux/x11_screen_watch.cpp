#include "platform/linux/x11_screen_watch.h"

#include "lib/log/log.h"
#include "platform/linux/x11_error_trap.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xrandr.h>

namespace tavrin::platform::x11 {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::platform::x11_capture";

}  // namespace

ScreenWatch::ScreenWatch(Display* dpy) : dpy_(dpy) {
    const Window root = DefaultRootWindow(dpy_);
    XSelectInput(dpy_, root, StructureNotifyMask);
    int error_base = 0;
    if (XRRQueryExtension(dpy_, &randr_event_base_, &error_base)) {
        XRRSelectInput(dpy_, root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
        randr_event_base_ = -1;
    }
    if (XDamageQueryExtension(dpy_, &damage_event_base_, &error_base)) {
        ErrorTrap trap(dpy_);
        // One event whenever the damage's bounding box grows; cleared in take().
        const Damage damage = XDamageCreate(dpy_, root, XDamageReportBoundingBox);
        if (!trap.failed()) damage_ = damage;
        else log::info(kTarget, "XDamage unavailable, every frame is read", {{"error", trap.text()}});
    } else {
        log::info(kTarget, "XDamage unavailable, every frame is read");
    }
}

ScreenWatch::~ScreenWatch() {
    if (damage_ != 0) {
        ErrorTrap trap(dpy_);  // gone with a broken connection: nothing to free
        XDamageDestroy(dpy_, damage_);
    }
}

ScreenWatch::Changes ScreenWatch::take(const Rect& area) {
    Changes changes;
    bool damaged = false, damaged_area = false;
    while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == ConfigureNotify) {
            XRRUpdateConfiguration(&ev);  // keeps Xlib's idea of the screen size current
            changes.layout = true;
        } else if (randr_event_base_ >= 0 &&
                   (ev.type == randr_event_base_ + RRScreenChangeNotify || ev.type == randr_event_base_ + RRNotify)) {
            XRRUpdateConfiguration(&ev);
            changes.layout = true;
        } else if (damage_ != 0 && ev.type == damage_event_base_ + XDamageNotify) {
            const auto& d = reinterpret_cast<const XDamageNotifyEvent&>(ev);
            damaged = true;
            const Rect box{d.area.x, d.area.y, d.area.width, d.area.height};
            if (overlaps(box, area)) damaged_area = true;
        }
    }
    // Cleared before the caller reads the pixels: what is drawn from here on
    // raises a new event.
    if (damaged) XDamageSubtract(dpy_, damage_, None, None);
    changes.pixels = damage_ == 0 || damaged_area || changes.layout;
    return changes;
}

}  // namespace tavrin::platform::x11
