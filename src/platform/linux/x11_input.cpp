// The input engine on X11: XTest for pointer, buttons, wheel and keys, spare
// keycodes for characters the layout lacks. One connection of its own, used
// only by the thread that owns the engine.
#include <atomic>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>

#include "lib/log/log.h"
#include "platform/input.h"
#include "platform/linux/x11_connection.h"
#include "platform/linux/x11_error_trap.h"
#include "platform/linux/x11_keymap.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro would hide ours

namespace tavrin::platform {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::platform::x11_input";

KeySym keysym_of(NamedKey key) {
    switch (key) {
        case NamedKey::Tab: return XK_Tab;
        case NamedKey::Enter: return XK_Return;
        case NamedKey::Space: return XK_space;
        case NamedKey::Escape: return XK_Escape;
        case NamedKey::Backspace: return XK_BackSpace;
        case NamedKey::Delete: return XK_Delete;
        case NamedKey::Home: return XK_Home;
        case NamedKey::End: return XK_End;
        case NamedKey::PageUp: return XK_Prior;
        case NamedKey::PageDown: return XK_Next;
        case NamedKey::CapsLock: return XK_Caps_Lock;
        case NamedKey::UpArrow: return XK_Up;
        case NamedKey::DownArrow: return XK_Down;
        case NamedKey::LeftArrow: return XK_Left;
        case NamedKey::RightArrow: return XK_Right;
        case NamedKey::Shift: return XK_Shift_L;
        case NamedKey::Control: return XK_Control_L;
        case NamedKey::Alt: return XK_Alt_L;
        case NamedKey::Meta: return XK_Super_L;
        default: return XK_F1 + (static_cast<int>(key) - static_cast<int>(NamedKey::F1));
    }
}

unsigned x_button(MouseButton button) {
    switch (button) {
        case MouseButton::Left: return 1;
        case MouseButton::Middle: return 2;
        case MouseButton::Right: return 3;
    }
    return 1;
}

// The next code point of UTF-8 text (U+FFFD for a broken sequence).
char32_t next_code_point(std::string_view& text) {
    const auto b0 = static_cast<unsigned char>(text[0]);
    std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
    if (len == 0 || len > text.size()) {
        text.remove_prefix(1);
        return U'\uFFFD';
    }
    char32_t cp = len == 1 ? b0 : (b0 & (0x7F >> len));
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if ((b & 0xC0) != 0x80) {
            text.remove_prefix(1);
            return U'\uFFFD';
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    text.remove_prefix(len);
    return cp;
}

class XTestEngine final : public InputEngine {
public:
    static Result<std::unique_ptr<InputEngine>> open() {
        auto opened = x11::open_display();
        if (!opened) return opened.error();
        Display* display = *opened;
        int event_base, error_base, major, minor;
        if (!XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
            XCloseDisplay(display);
            return make_error("serwer X nie ma rozszerzenia XTest");
        }
        return std::unique_ptr<InputEngine>(new XTestEngine(display));
    }

    ~XTestEngine() override {
        if (dead_) {
            keymap_->forget_bindings();
        } else {
            (void)release_held();
        }
        keymap_.reset();
        if (!dead_) XSync(display_, False);
        XCloseDisplay(display_);
    }

    VirtualDesktop virtual_desktop() override {
        drain_events();
        return {0, 0, root_width_, root_height_};
    }

    Status move_to(Point pixel) override {
        if (auto st = ready(); !st) return st;
        if (!XTestFakeMotionEvent(display_, -1, pixel.x, pixel.y, CurrentTime)) {
            return make_error("XTestFakeMotionEvent odrzucony");
        }
        return flush();
    }

    Status button(MouseButton which, Direction direction) override {
        if (auto st = ready(); !st) return st;
        const unsigned b = x_button(which);
        if (direction != Direction::Release) {
            XTestFakeButtonEvent(display_, b, True, CurrentTime);
            ++held_buttons_[b];
        }
        if (direction != Direction::Press) {
            XTestFakeButtonEvent(display_, b, False, CurrentTime);
            held_buttons_.erase(b);
        }
        return flush();
    }

    Status scroll(std::int32_t notches, Axis axis) override {
        if (auto st = ready(); !st) return st;
        const std::int64_t amount = std::int64_t{notches} * 120;
        if (amount > std::numeric_limits<std::int32_t>::max() || amount < std::numeric_limits<std::int32_t>::min()) {
            return make_error("kółko: " + std::to_string(notches) + " ząbków poza zakresem");
        }
        // Wheel buttons: 4 up, 5 down, 6 left, 7 right.
        const unsigned b = axis == Axis::Vertical ? (notches > 0 ? 5 : 4) : (notches > 0 ? 7 : 6);
        for (std::int64_t i = 0; i < std::llabs(notches); ++i) {
            XTestFakeButtonEvent(display_, b, True, CurrentTime);
            XTestFakeButtonEvent(display_, b, False, CurrentTime);
        }
        return flush();
    }

    Status key(Key which, Direction direction) override {
        if (auto st = ready(); !st) return st;
        const KeySym sym = std::holds_alternative<NamedKey>(which)
                               ? keysym_of(std::get<NamedKey>(which))
                               : x11::keysym_for_char(std::get<char32_t>(which));
        auto code = keycode_for(sym, std::holds_alternative<NamedKey>(which));
        if (!code) return code.error();
        if (direction != Direction::Release) pressed_by_keysym_[sym] = *code;
        const Status st = key_event(*code, direction);
        if (direction != Direction::Press) pressed_by_keysym_.erase(sym);
        return st;
    }

    Status text(std::string_view utf8) override {
        if (auto st = ready(); !st) return st;
        // With a modifier or lock active, layout keys would type something
        // else: then every character goes through a spare keycode. Layout keys
        // are those of the active group (the layout the user switched to).
        XkbStateRec state{};
        const bool modifiers_active =
            XkbGetState(display_, XkbUseCoreKbd, &state) != Success || (state.mods & ~Mod2Mask) != 0;
        const unsigned group = state.group;
        while (!utf8.empty()) {
            char32_t cp = next_code_point(utf8);
            if (cp == U'\r') {
                if (!utf8.empty() && utf8[0] == '\n') continue;
                cp = U'\n';
            }
            KeySym sym;
            if (cp == U'\n') sym = XK_Return;
            else if (cp == U'\t') sym = XK_Tab;
            else if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) continue;  // other control characters
            else sym = x11::keysym_for_char(cp);
            std::optional<KeyCode> code;
            if (!modifiers_active || sym == XK_Return || sym == XK_Tab) code = keymap_->layout_keycode(sym, group);
            if (!code) {
                auto spare = keymap_->spare_keycode(sym);
                if (!spare) return spare.error();
                code = *spare;
            }
            if (auto st = key_event(*code, Direction::Click); !st) return st;
        }
        return {};
    }

    Status release_held() override {
        if (auto st = ready(); !st) return st;
        for (const auto& [code, count] : held_keys_) {
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
            keymap_->released(code);
        }
        held_keys_.clear();
        for (const auto& [b, count] : held_buttons_) XTestFakeButtonEvent(display_, b, False, CurrentTime);
        held_buttons_.clear();
        return flush();
    }

    std::optional<Point> location() override {
        if (dead_) return std::nullopt;
        Window root_return, child;
        int root_x, root_y, win_x, win_y;
        unsigned mask;
        if (!XQueryPointer(display_, root_, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
            return std::nullopt;
        }
        return Point{root_x, root_y};
    }

private:
    explicit XTestEngine(Display* display) : display_(display), root_(DefaultRootWindow(display)) {
        XSetIOErrorExitHandler(display_, &XTestEngine::on_connection_lost, this);
        // Fake input must go through even while another client grabs the server.
        XTestGrabControl(display_, True);
        XSelectInput(display_, root_, StructureNotifyMask);
        XWindowAttributes attrs{};
        XGetWindowAttributes(display_, root_, &attrs);
        root_width_ = attrs.width;
        root_height_ = attrs.height;
        keymap_ = std::make_unique<x11::Keymap>(display_);
    }

    // Xlib would end the process here; returning leaves the connection dead.
    static void on_connection_lost(Display*, void* self) {
        static_cast<XTestEngine*>(self)->dead_ = true;
        log::error(kTarget, "połączenie z serwerem X zerwane");
    }

    Status ready() {
        if (dead_) return make_error("połączenie z serwerem X zerwane");
        drain_events();
        keymap_->restore_idle();
        return {};
    }

    // Screen size and keymap changes arrive as events.
    void drain_events() {
        if (dead_) return;
        while (XEventsQueued(display_, QueuedAfterReading) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ConfigureNotify && event.xconfigure.window == root_) {
                root_width_ = event.xconfigure.width;
                root_height_ = event.xconfigure.height;
            } else if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
            }
        }
    }

    Status flush() {
        XFlush(display_);
        if (dead_) return make_error("połączenie z serwerem X zerwane");
        return {};
    }

    Result<KeyCode> keycode_for(KeySym sym, bool named) {
        // A key held now is released with the keycode it was pressed with.
        if (auto it = pressed_by_keysym_.find(sym); it != pressed_by_keysym_.end()) return it->second;
        if (auto code = keymap_->layout_keycode(sym, keymap_->active_group())) return *code;
        // A named key on a later level of its key still is that key.
        if (const KeyCode any = XKeysymToKeycode(display_, sym); any != 0 && named) return any;
        return keymap_->spare_keycode(sym);
    }

    Status key_event(KeyCode code, Direction direction) {
        if (direction != Direction::Release) {
            XTestFakeKeyEvent(display_, code, True, CurrentTime);
            ++held_keys_[code];
            keymap_->pressed(code);
        }
        if (direction != Direction::Press) {
            XTestFakeKeyEvent(display_, code, False, CurrentTime);
            if (held_keys_.erase(code)) keymap_->released(code);
        }
        return flush();
    }

    Display* display_;
    Window root_;
    std::atomic<bool> dead_{false};
    std::int32_t root_width_ = 0;
    std::int32_t root_height_ = 0;
    std::unique_ptr<x11::Keymap> keymap_;
    std::map<KeyCode, int> held_keys_;
    std::map<unsigned, int> held_buttons_;
    std::map<KeySym, KeyCode> pressed_by_keysym_;
};

}  // namespace

Result<std::unique_ptr<InputEngine>> InputEngine::create() { return XTestEngine::open(); }

}  // namespace tavrin::platform
