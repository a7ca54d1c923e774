// What changed on the X screen since the last look: the monitor layout (any
// root reconfiguration or RandR change, also one that keeps the root's size)
// and, where the server has XDamage, whether any pixel of a rectangle did.
#pragma once

#include <cstdint>

#include "platform/linux/x11_monitor_rect.h"

namespace tavrin::platform::x11 {

class ScreenWatch {
public:
    // Selects the events on the root window of `dpy`, which must outlive this.
    explicit ScreenWatch(Display* dpy);
    ~ScreenWatch();
    ScreenWatch(const ScreenWatch&) = delete;
    ScreenWatch& operator=(const ScreenWatch&) = delete;

    struct Changes {
        bool layout = false;  // monitors may have moved, appeared or gone
        bool pixels = true;   // `area` may show something new (always, without XDamage)
    };

    // Reads the events that arrived and starts a new round: damage seen
    // now is not reported again.
    Changes take(const Rect& area);

    bool tracks_damage() const { return damage_ != 0; }

private:
    Display* dpy_;
    int randr_event_base_ = -1;
    int damage_event_base_ = -1;
    unsigned long damage_ = 0;  // XDamage's Damage id; 0: not tracked
};

}  // namespace tavrin::platform::x11
