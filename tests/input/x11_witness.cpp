/*
 * Input takes one path here: poll() moves pending X events into `waiting_` with their arrival
 * times, and record() turns each one, once its lag has passed, into text in `typed` or `pointer`.
 * The constructor maps the window before it takes the focus, and has Xlib load its keyboard map
 * before a test sends keys.
 */
#include "x11_witness.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace tavrin::input {
namespace {

std::string utf8_of(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        // The lead byte carries the top bits and each later byte six more: U+20AC goes out as E2
        // 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace

bool have_display() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

std::string run_command(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    // A failed popen gives the same empty text as a command that prints nothing.
    if (!p) return out;
    char buf[256];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

Witness::Witness() {
    display_ = XOpenDisplay(nullptr);
    root_ = DefaultRootWindow(display_);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    attrs.event_mask = KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | StructureNotifyMask;
    window_ = XCreateWindow(display_, root_, 100, 100, 400, 300, 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(display_, window_);
    XEvent e;
    // Focusing a window that is not yet viewable is a BadMatch error, so MapNotify has to come
    // first.
    XWindowEvent(display_, window_, StructureNotifyMask, &e);
    while (e.type != MapNotify) XWindowEvent(display_, window_, StructureNotifyMask, &e);
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    // This event is never sent: looking it up makes Xlib load the map, and the result is dropped.
    XKeyEvent probe{};
    probe.type = KeyPress;
    probe.display = display_;
    probe.keycode = XKeysymToKeycode(display_, XK_a);
    char buf[8];
    KeySym sym;
    XLookupString(&probe, buf, sizeof buf, &sym, nullptr);
    XSync(display_, False);
}

Witness::~Witness() {
    XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

void Witness::poll(std::chrono::milliseconds lag) {
    using Clock = std::chrono::steady_clock;
    while (XPending(display_) > 0) {
        XEvent e;
        XNextEvent(display_, &e);
        waiting_.emplace_back(Clock::now(), e);
    }
    // Oldest first, stopping at the first event still inside its lag, so a map change keeps its
    // place among the keys.
    while (!waiting_.empty() && waiting_.front().first + lag <= Clock::now()) {
        record(waiting_.front().second);
        waiting_.pop_front();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void Witness::record(XEvent& e) {
    switch (e.type) {
        // Drops Xlib's cached map, so that later presses decode with the new bindings.
        case MappingNotify: XRefreshKeyboardMapping(&e.xmapping); break;
        case KeyPress: {
            // Decoded with the event's own state: modifiers and layout group.
            char buf[16];
            KeySym sym = NoSymbol;
            XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
            // Unicode keysyms are 0x01000000 plus the code point: 0x01000439 gives "й". Latin-1
            // keysyms equal their code points.
            if ((sym & 0xFF000000) == 0x01000000) typed += utf8_of(static_cast<char32_t>(sym & 0xFFFFFF));
            else if (sym >= 0x20 && sym <= 0xFF) typed += utf8_of(static_cast<char32_t>(sym));
            else if (sym == XK_Return) typed += "\n";
            else typed += "<" + std::to_string(sym) + ">";
            break;
        }
        case ButtonPress:
        case ButtonRelease:
            // Root coordinates, so the text does not depend on where the window sits.
            pointer.push_back(std::string(e.type == ButtonPress ? "press " : "release ") +
                              std::to_string(e.xbutton.button) + " at " + std::to_string(e.xbutton.x_root) + "," +
                              std::to_string(e.xbutton.y_root));
            break;
        case MotionNotify:
            pointer.push_back("motion " + std::to_string(e.xmotion.x_root) + "," + std::to_string(e.xmotion.y_root));
            break;
        default: break;
    }
}

}  // namespace tavrin::input
