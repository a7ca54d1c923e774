/*
 * Covers the screen with one window painted in four colours and records the input that reaches it.
 * The constructor sets up connection and window, then starts the thread that runs loop(). From
 * there loop() reads the events while the caller's thread issues focus and clipboard requests on
 * the same connection, which is why XInitThreads() comes first. Recorded input and clipboard text
 * cross between the threads under mutex_. held_input() stands apart: it asks the X server over a
 * connection of its own.
 */
#include "lesson_e2e/student_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <chrono>

namespace tavrin::test {

// The middle pixel belongs to the right and bottom: on 1920 x 1080, x = 959 is left and x = 960 is
// right. Painting and the tests' expected colours both come from here.
Rgb quadrant_colour(int x, int y, int w, int h) {
    const bool right = x >= w / 2, bottom = y >= h / 2;
    if (!right && !bottom) return {230, 40, 40};
    if (right && !bottom) return {40, 200, 60};
    if (!right) return {40, 70, 230};
    return {240, 220, 30};
}

namespace {

// Packs the channels as 0xRRGGBB, so {230, 40, 40} becomes 0xE62828. This needs a TrueColor visual
// with that channel layout.
unsigned long pixel_of(Rgb c) { return (unsigned long)c.r << 16 | (unsigned long)c.g << 8 | c.b; }

}  // namespace

StudentDesktop::StudentDesktop() {
    XInitThreads();
    dpy_ = XOpenDisplay(nullptr);
    // Without a display no thread starts, ready() stays false and the size stays 0.
    if (!dpy_) return;
    const int screen = DefaultScreen(dpy_);
    width_ = DisplayWidth(dpy_, screen);
    height_ = DisplayHeight(dpy_, screen);
    XSetWindowAttributes attrs{};
    // Keeps a window manager from placing or framing the window. It also gets no focus from one,
    // so loop() sets the focus itself.
    attrs.override_redirect = True;
    attrs.background_pixel = pixel_of(quadrant_colour(0, 0, width_, height_));
    // Key releases are not selected, so seen() tells nothing of them; held_input() shows whether a
    // key is still down.
    attrs.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    window_ = XCreateWindow(dpy_, RootWindow(dpy_, screen), 0, 0, width_, height_, 0, CopyFromParent, InputOutput,
                            CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask, &attrs);
    XStoreName(dpy_, window_, "student desktop");
    // Load Xlib's keymap now, so later lookups follow each change from here on.
    XKeyEvent probe{};
    probe.type = KeyPress;
    probe.display = dpy_;
    probe.keycode = XKeysymToKeycode(dpy_, XK_a);
    char buf[8];
    KeySym sym;
    XLookupString(&probe, buf, sizeof buf, &sym, nullptr);
    XMapWindow(dpy_, window_);
    XSync(dpy_, False);
    thread_ = std::thread([this] { loop(); });
}

StudentDesktop::~StudentDesktop() {
    // loop() notices the flag after at most one poll timeout. The join must precede
    // XCloseDisplay(), since the thread uses the connection until it returns.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
}

void StudentDesktop::take_focus() {
    if (!dpy_) return;
    // X answers with a BadMatch error if the window is not viewable yet, so wait for ready()
    // before calling this.
    XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
    XFlush(dpy_);
}

void StudentDesktop::own_clipboard(std::string text) {
    if (!dpy_) return;
    {
        // The text is stored before ownership is claimed, so the first request already finds it.
        std::lock_guard lock(mutex_);
        clipboard_text_ = std::move(text);
    }
    XSetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD", False), window_, CurrentTime);
    XFlush(dpy_);
}

void StudentDesktop::serve_clipboard(const XSelectionRequestEvent& request) {
    const Atom targets = XInternAtom(dpy_, "TARGETS", False), utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.display = request.display;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = None;  // refused, unless a target below fits
    // Older clients may name no property; the convention is then to use the target atom as the
    // property.
    const Atom property = request.property == None ? request.target : request.property;
    if (request.target == targets) {
        const Atom offered[] = {targets, utf8, XA_STRING};
        XChangeProperty(dpy_, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 3);
        reply.property = property;
    } else if (request.target == utf8 || request.target == XA_STRING) {
        std::string text;
        {
            std::lock_guard lock(mutex_);
            text = clipboard_text_;
        }
        XChangeProperty(dpy_, request.requestor, property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
        reply.property = property;
        // Requests for TARGETS do not count. The count rises before the notification goes out, so
        // whoever has received the text is already counted.
        ++clipboard_reads_;
    }
    XSendEvent(dpy_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(dpy_);
}

StudentDesktop::Seen StudentDesktop::seen() {
    std::lock_guard lock(mutex_);
    return seen_;
}

void StudentDesktop::loop() {
    GC gc = XCreateGC(dpy_, window_, 0, nullptr);
    auto paint = [&] {
        for (int q = 0; q < 4; ++q) {
            // The sizes round up so that odd screens are filled: at width 1921 the right half
            // starts at 960 and is 961 wide. The left half's extra column is painted over by the
            // right one.
            const int x = (q % 2) * (width_ / 2), y = (q / 2) * (height_ / 2);
            XSetForeground(dpy_, gc, pixel_of(quadrant_colour(x, y, width_, height_)));
            XFillRectangle(dpy_, window_, gc, x, y, width_ - width_ / 2, height_ - height_ / 2);
        }
        XFlush(dpy_);
    };
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    int step = 0;  // of the animation
    while (!stop_) {
        while (XPending(dpy_)) {
            XEvent ev;
            XNextEvent(dpy_, &ev);
            switch (ev.type) {
                case Expose:
                    paint();
                    // Only the first exposure takes the focus; later ones just repaint, so a
                    // window that took it since keeps it.
                    if (!ready_) {
                        XSetInputFocus(dpy_, window_, RevertToParent, CurrentTime);
                        ready_ = true;
                    }
                    break;
                case SelectionRequest:
                    serve_clipboard(ev.xselectionrequest);
                    break;
                case MappingNotify:
                    // The injector binds characters to spare keys: decode with the new map.
                    XRefreshKeyboardMapping(&ev.xmapping);
                    break;
                case KeyPress: {
                    char buf[32];
                    KeySym sym;
                    const int n = XLookupString(&ev.xkey, buf, sizeof buf, &sym, nullptr);
                    std::lock_guard lock(mutex_);
                    // XLookupString() gives a carriage return for Return, recorded here as a
                    // newline. Keys such as Shift yield no characters and add nothing.
                    if (sym == XK_Return) seen_.text += '\n';
                    else seen_.text.append(buf, n > 0 ? n : 0);
                    break;
                }
                case ButtonPress: {
                    std::lock_guard lock(mutex_);
                    seen_.presses.push_back(static_cast<int>(ev.xbutton.button));
                    break;
                }
                case ButtonRelease: {
                    std::lock_guard lock(mutex_);
                    seen_.releases.push_back(static_cast<int>(ev.xbutton.button));
                    break;
                }
                case MotionNotify: {
                    // Read before locking, so a wait for the mutex does not shift the time. Both
                    // vectors grow under one lock and keep matching indices.
                    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count();
                    std::lock_guard lock(mutex_);
                    seen_.motions.emplace_back(ev.xmotion.x_root, ev.xmotion.y_root);
                    seen_.motion_times_us.push_back(now);
                    break;
                }
                default:
                    break;
            }
        }
        if (animate_) {
            // One step of a square sweeping the lower half, about 30 times a second.
            const int size = height_ / 6, y = height_ * 2 / 3;
            // At 1920 x 1080 the square is 180 wide and x wraps at 1740: step 72 gives 1728, step
            // 73 gives 12.
            const int x = (step * 24) % (width_ - size);
            paint();
            XSetForeground(dpy_, gc, 0xffffff);
            XFillRectangle(dpy_, window_, gc, x, y, size, size);
            XFlush(dpy_);
            ++step;
            poll(&fd, 1, 33);
        } else {
            poll(&fd, 1, 50);
        }
    }
    XFreeGC(dpy_, gc);
}

HeldInput held_input() {
    HeldInput held;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return held;
    char keys[32];
    XQueryKeymap(dpy, keys);
    // Bit i % 8 of byte i / 8 stands for keycode i: keycode 50 is bit 2 of byte 6.
    for (int i = 0; i < 256; ++i)
        if (keys[i / 8] & (1 << (i % 8))) held.keycodes.push_back(i);
    Window root_ret, child_ret;
    int rx, ry, wx, wy;
    unsigned mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root_ret, &child_ret, &rx, &ry, &wx, &wy, &mask);
    // The mask also carries modifiers such as Shift and Caps Lock, which must not pass for held
    // buttons.
    held.buttons = mask & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask);
    XCloseDisplay(dpy);
    return held;
}

}  // namespace tavrin::test
