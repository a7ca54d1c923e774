#include "platform/linux/x11_monitor_rect.h"

#include <algorithm>

#include "lib/core/utf8.h"
#include "platform/linux/x11_error_trap.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tavrin::platform::x11 {

std::string monitor_name(Display* dpy, Atom name) {
    char* raw = XGetAtomName(dpy, name);
    if (!raw) return {};
    std::string text = utf8_lossy(raw);
    XFree(raw);
    return text;
}

std::optional<Rect> current_rect(Display* dpy, const MonitorHandle& monitor) {
    const int screen = DefaultScreen(dpy);
    const std::int64_t root_w = DisplayWidth(dpy, screen), root_h = DisplayHeight(dpy, screen);
    if (monitor.device.empty()) return Rect{0, 0, static_cast<std::uint32_t>(root_w), static_cast<std::uint32_t>(root_h)};
    ErrorTrap trap(dpy);
    int n = 0;
    XRRMonitorInfo* list = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
    std::optional<Rect> found;
    for (int i = 0; list && i < n; ++i) {
        if (monitor_name(dpy, list[i].name) != monitor.device) continue;
        const auto& m = list[i];
        const std::int64_t left = std::max<std::int64_t>(m.x, 0), top = std::max<std::int64_t>(m.y, 0);
        const std::int64_t right = std::min<std::int64_t>(std::int64_t{m.x} + m.width, root_w);
        const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{m.y} + m.height, root_h);
        if (right > left && bottom > top) {
            found = Rect{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top),
                         static_cast<std::uint32_t>(right - left), static_cast<std::uint32_t>(bottom - top)};
        }
        break;
    }
    if (list) XRRFreeMonitors(list);
    return found;
}

bool overlaps(const Rect& a, const Rect& b) {
    const std::int64_t ax2 = std::int64_t{a.x} + a.width, ay2 = std::int64_t{a.y} + a.height;
    const std::int64_t bx2 = std::int64_t{b.x} + b.width, by2 = std::int64_t{b.y} + b.height;
    return a.x < bx2 && b.x < ax2 && a.y < by2 && b.y < ay2;
}

}  // namespace tavrin::platform::x11
