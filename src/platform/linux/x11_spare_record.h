// The spare keycodes an input engine has bound, recorded on the root window
// under a name of its own with the owning process id. A process that ends
// before it could restore its bindings (quit right after a session, a crash)
// leaves them bound; the next engine takes them back instead of losing them
// as spares for the life of the X server.
#pragma once

#include <set>
#include <vector>

#include <X11/Xlib.h>

namespace tavrin::platform::x11 {

class SpareRecord {
public:
    explicit SpareRecord(Display* display);
    SpareRecord(const SpareRecord&) = delete;
    SpareRecord& operator=(const SpareRecord&) = delete;

    // Keycodes recorded by processes that no longer run; their records go.
    std::set<KeyCode> take_leftovers();
    // Records what is bound now (nothing removes the record).
    void publish(const std::vector<KeyCode>& bound);

private:
    Display* display_;
    Atom own_;
};

}  // namespace tavrin::platform::x11
