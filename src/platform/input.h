// The desktop's input engine: synthesized pointer moves, mouse buttons, wheel
// notches, keys and Unicode text, and the pointer position. One engine is
// used by one thread only (the input thread).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "lib/core/result.h"

namespace tavrin::platform {

enum class MouseButton { Left, Middle, Right };
enum class Direction { Press, Release, Click };
enum class Axis { Vertical, Horizontal };

// Keys that do not stand for a character.
enum class NamedKey {
    F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12,
    Tab, Enter, Space, Escape, Backspace, Delete, Home, End, PageUp, PageDown, CapsLock,
    UpArrow, DownArrow, LeftArrow, RightArrow,
    Shift, Control, Alt, Meta,
};

// A named key, or the key that produces a character on the current layout.
using Key = std::variant<NamedKey, char32_t>;

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const Point&) const = default;
};

// The virtual desktop: every monitor's area, in pixels.
struct VirtualDesktop {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

constexpr std::string_view key_name(NamedKey key) {
    constexpr std::string_view names[] = {
        "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
        "Tab", "Enter", "Space", "Escape", "Backspace", "Delete", "Home", "End", "PageUp", "PageDown",
        "CapsLock", "UpArrow", "DownArrow", "LeftArrow", "RightArrow", "Shift", "Control", "Alt", "Meta",
    };
    return names[static_cast<int>(key)];
}

class InputEngine {
public:
    virtual ~InputEngine() = default;  // releases every key and button still held

    // The current virtual desktop as the system reports it (may be empty).
    virtual VirtualDesktop virtual_desktop() = 0;
    // Moves the pointer to a pixel of the virtual desktop (already clamped).
    virtual Status move_to(Point pixel) = 0;
    virtual Status button(MouseButton button, Direction direction) = 0;
    // Whole notches; positive is down or right. An error when notches × 120
    // does not fit in 32 bits.
    virtual Status scroll(std::int32_t notches, Axis axis) = 0;
    virtual Status key(Key key, Direction direction) = 0;
    // Types the UTF-8 text as Unicode characters, whatever the layout.
    virtual Status text(std::string_view utf8) = 0;
    // Releases every key and button this engine pressed and has not released.
    virtual Status release_held() = 0;
    // Pointer position in virtual-desktop pixels; none when it cannot be read.
    virtual std::optional<Point> location() = 0;

    // The engine of this platform (XTest on X11); an error when the desktop
    // refuses synthesized input (no display, no XTest).
    static Result<std::unique_ptr<InputEngine>> create();
};

}  // namespace tavrin::platform
