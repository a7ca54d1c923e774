// Keycodes for keysyms on an X server: the layout's own keys where a keysym
// sits on the first level, otherwise a spare keycode (one without keysyms)
// bound to it for a while. Bindings are kept until the spare has been idle
// long enough for every client to have read its key events.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/core/result.h"

#include <X11/Xlib.h>  // after result.h: Xlib defines a macro named Status

namespace tavrin::platform::x11 {

// The keysym of a Unicode character (Latin-1 directly, the rest in the
// Unicode keysym range).
KeySym keysym_for_char(char32_t cp);

class Keymap {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kIdleBeforeRestore{300};
    // A spare is not bound to another keysym sooner than this after its last
    // key event, so clients still decode that event with the old binding.
    static constexpr std::chrono::milliseconds kRebindGap{20};

    explicit Keymap(Display* display);
    ~Keymap();  // unbinds every spare (after it has been idle long enough)
    Keymap(const Keymap&) = delete;
    Keymap& operator=(const Keymap&) = delete;

    // The layout's keycode with the keysym on its first level; none when the
    // layout has none (spares we bound do not count).
    std::optional<KeyCode> layout_keycode(KeySym keysym);
    // A keycode producing the keysym on every level: an already bound spare,
    // or a spare bound now. An error when every spare is held down.
    Result<KeyCode> spare_keycode(KeySym keysym);

    // Marks key events on a keycode: held spares are never rebound.
    void pressed(KeyCode code);
    void released(KeyCode code);

    // Unbinds spares idle for kIdleBeforeRestore.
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
    Result<void> bind(Spare& spare, KeySym keysym);

    Display* display_;
    std::vector<Spare> spares_;
};

}  // namespace tavrin::platform::x11
