/*
 * Answers questions about windows on the X display over one connection, opened by the constructor
 * and closed by the destructor. A caller first gets a window by its title and then passes that
 * handle to the other calls. Since a window can vanish between two calls, lookups report failure
 * as an empty result, and X errors are swallowed by a handler that holds for the whole process.
 * Except for find_window, the calls need an open display.
 */
#include "x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace tavrin::test {

namespace {
// Windows come and go while we walk the tree; Xlib's default handler would exit.
int ignore_x_errors(Display*, XErrorEvent*) { return 0; }
}  // namespace

X11Probe::X11Probe() {
    XSetErrorHandler(&ignore_x_errors);
    dpy_ = XOpenDisplay(nullptr);
}
X11Probe::~X11Probe() {
    if (dpy_) XCloseDisplay(dpy_);
}

// Waits until the server has handled everything sent so far; False keeps the events already
// queued.
void X11Probe::sync() { XSync(dpy_, False); }

// Prefers the UTF-8 _NET_WM_NAME and falls back to the older WM_NAME when that is missing, empty
// or of another type. The length 1024 counts 32-bit units, so up to 4096 bytes are read.
std::string X11Probe::title_of(Window w) {
    Atom net_wm_name = XInternAtom(dpy_, "_NET_WM_NAME", False);
    Atom utf8 = XInternAtom(dpy_, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy_, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
            Success &&
        data) {
        out.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    if (out.empty()) {
        char* name = nullptr;
        if (XFetchName(dpy_, w, &name) && name) {
            out = name;
            XFree(name);
        }
    }
    return out;
}

// Depth-first, first match wins. The root is depth 0 and is not compared; windows at depths 1 to 4
// are. A window with the right title that is not viewable is passed over, but its children are
// still searched.
std::optional<Window> X11Probe::search(Window w, const std::string& title, int depth) {
    if (depth > 0 && title_of(w) == title) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(dpy_, w, &attrs) && attrs.map_state == IsViewable) return w;
    }
    if (depth > 3) return std::nullopt;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, w, &root, &parent, &children, &n)) return std::nullopt;
    std::optional<Window> found;
    for (unsigned i = 0; i < n && !found; ++i) found = search(children[i], title, depth + 1);
    if (children) XFree(children);
    return found;
}

std::optional<Window> X11Probe::find_window(const std::string& title) {
    if (!dpy_) return std::nullopt;
    return search(DefaultRootWindow(dpy_), title, 0);
}

std::optional<X11Probe::Geometry> X11Probe::geometry(Window w) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy_, w, &attrs)) return std::nullopt;
    int x = 0, y = 0;
    Window child;
    // The attributes give a position relative to the parent, which may be a window manager's
    // frame, so the window's own origin is translated to root coordinates.
    XTranslateCoordinates(dpy_, w, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child);
    return Geometry{x, y, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height)};
}

X11Probe::Geometry X11Probe::screen() {
    int s = DefaultScreen(dpy_);
    return Geometry{0, 0, static_cast<unsigned>(DisplayWidth(dpy_, s)), static_cast<unsigned>(DisplayHeight(dpy_, s))};
}

std::pair<int, int> X11Probe::pointer() {
    Window root, child;
    int x = 0, y = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &x, &y, &wx, &wy, &mask);
    return {x, y};
}

std::optional<std::pair<int, int>> X11Probe::min_size(Window w) {
    XSizeHints hints{};
    long supplied = 0;
    // The hints may exist without a minimum size; the PMinSize flag tells whether the two fields
    // were set.
    if (!XGetWMNormalHints(dpy_, w, &hints, &supplied) || !(hints.flags & PMinSize)) return std::nullopt;
    return std::make_pair(hints.min_width, hints.min_height);
}

// Reads from the root, so whatever covers the window is in the picture. Pixels go row by row: with
// a width of 100, the pixel at x 3, y 2 has index 203. The result is empty when the image cannot
// be had.
std::vector<std::uint32_t> X11Probe::grab(const Geometry& g) {
    std::vector<std::uint32_t> px;
    XImage* img = XGetImage(dpy_, DefaultRootWindow(dpy_), g.x, g.y, g.width, g.height, AllPlanes, ZPixmap);
    if (!img) return px;
    px.reserve(static_cast<std::size_t>(g.width) * g.height);
    for (unsigned y = 0; y < g.height; ++y)
        for (unsigned x = 0; x < g.width; ++x) px.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y)));
    XDestroyImage(img);
    return px;
}

void X11Probe::request_close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    // No reply is awaited, so without the flush the event could stay in Xlib's buffer.
    XFlush(dpy_);
}

}  // namespace tavrin::test
