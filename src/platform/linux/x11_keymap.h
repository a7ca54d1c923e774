// Keycodes for keysyms on an X server: the layout's own keys where a keysym
// sits on the first level of the active layout group, otherwise a spare
// keycode (one without keysyms) bound to it for a while (and recorded, see
// SpareRecord). A bound spare has one group, which every active group wraps
// to, so it gives its keysym whatever layout is active.
//
// A client decodes a key event with the mapping the server holds when the
// client gets to that event (it fetches changed mappings lazily), not with
// the one current when the event was sent. A binding therefore stays for
// kBindingLife after its spare's last key event, whether it is to be
// restored or bound to another keysym, so a client lagging behind by up to
// that long still reads the right character.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"
#include "platform/linux/x11_spare_record.h"

#include <X11/Xlib.h>  // after result.h: Xlib defines a macro named Status

namespace tavrin::platform::x11 {

// The keysym of a Unicode character (Latin-1 directly, the rest in the
// Unicode keysym range).
KeySym keysym_for_char(char32_t cp);

class Keymap {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kBindingLife{300};

    explicit Keymap(Display* display);
    ~Keymap();  // unbinds every spare (once its binding has lived long enough)
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;

    // The layout group clients decode key events with now.
    unsigned active_group();
    // The layout's keycode that gives the keysym with no modifier held while
    // `group` is active; none when the layout has none (spares we bound do
    // not count).
    std::optional<KeyCode> layout_keycode(KeySym keysym, unsigned group);
    // A keycode producing the keysym on every level: an already bound spare,
    // or a spare bound now (waiting, when every free spare was used within
    // kBindingLife, until the one used longest ago may change). An error
    // when every spare is held down.
    Result<KeyCode> spare_keycode(KeySym keysym);

    // Marks key events on a keycode: held spares are never rebound.
    void pressed(KeyCode code);
    void released(KeyCode code);

    // Unbinds spares idle for kBindingLife.
    void restore_idle();

    // The connection is gone: nothing can be unbound any more.
    void forget_bindings() { spares_.clear(); }

    std::size_t spare_count() const { return spares_.size(); }

private:
    struct Spare {
        KeyCode code;
        KeySym bound = NoSymbol;
        Clock::time_point last_used{};
        int held = 0;
    };
    Spare* find_spare(KeyCode code);
    KeySym unmodified_keysym(KeyCode code, unsigned group);
    Result<void> bind(Spare& spare, KeySym keysym);
    void publish_bindings();

    Display* display_;
    SpareRecord record_;
    std::vector<Spare> spares_;
};

}  // namespace tavrin::platform::x11
