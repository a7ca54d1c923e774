// Where a RandR monitor lies on the X screen now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/displays.h"

typedef struct _XDisplay Display;
typedef unsigned long Atom;

namespace tavrin::platform::x11 {

struct Rect {
    std::int32_t x = 0, y = 0;
    std::uint32_t width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

// A RandR monitor's name as the program uses it: the server copies whatever
// bytes a client gave it, so anything that is not UTF-8 becomes U+FFFD here,
// before the name can reach a report or a page.
std::string monitor_name(Display* dpy, Atom name);

// The monitor's rectangle clipped to the screen; the whole screen for a
// handle naming no monitor; none when the monitor is gone or off the screen.
std::optional<Rect> current_rect(Display* dpy, const MonitorHandle& monitor);

// Whether two rectangles share a pixel.
bool overlaps(const Rect& a, const Rect& b);

}  // namespace tavrin::platform::x11
