/*
 * Runs the X server, compositor and window manager for the overlay tests as child processes.
 * XServer::start has to succeed first, because it stores the display name the readiness checks
 * connect to and sets the environment the other programs inherit. Starting a helper then means
 * launching it and asking the X server, over a separate connection, whether it has taken up its
 * role. The processes are held in function-local statics, so they outlive the call that started
 * them.
 */
#include "x_server.h"

#include <cstdlib>

#include <X11/Xlib.h>

#include "support/eventually.h"

namespace tavrin::overlay::test {
namespace {

std::unique_ptr<tavrin::test::ChildProcess>& server() {
    static std::unique_ptr<tavrin::test::ChildProcess> instance;
    return instance;
}
std::unique_ptr<tavrin::test::ChildProcess>& compositor() {
    static std::unique_ptr<tavrin::test::ChildProcess> instance;
    return instance;
}
std::unique_ptr<tavrin::test::ChildProcess>& window_manager() {
    static std::unique_ptr<tavrin::test::ChildProcess> instance;
    return instance;
}
std::string& display_name() {
    static std::string name;
    return name;
}

// A compositor announces itself by owning this selection, whose suffix S0 stands for screen 0. A
// display that cannot be opened counts as not composited.
bool compositing(const std::string& name) {
    Display* dpy = XOpenDisplay(name.c_str());
    if (!dpy) return false;
    Atom selection = XInternAtom(dpy, "_NET_WM_CM_S0", False);
    const bool owned = XGetSelectionOwner(dpy, selection) != None;
    XCloseDisplay(dpy);
    return owned;
}

// A window manager following the EWMH convention sets this property on the root window, so its
// presence shows that one is running.
bool managed(const std::string& name) {
    Display* dpy = XOpenDisplay(name.c_str());
    if (!dpy) return false;
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    // The request also succeeds when the property is absent, but then returns no items; hence the
    // check for exactly one.
    const bool found = XGetWindowProperty(dpy, DefaultRootWindow(dpy), check, 0, 1, False, AnyPropertyType, &type,
                                          &format, &items, &after, &data) == Success &&
                       items == 1;
    // Xlib allocates the returned data, and the caller has to free it.
    if (data) XFree(data);
    XCloseDisplay(dpy);
    return found;
}

}  // namespace

bool XServer::start(int width, int height) {
    // Xvfb picks a free display itself and names it on standard output, so
    // test programs running side by side never share one.
    tavrin::test::ChildOptions options;
    // Only stderr is discarded; standard output must stay readable, because the display number
    // arrives there.
    options.stderr_path = "/dev/null";
    server() = std::make_unique<tavrin::test::ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten",
                                 "tcp", "-noreset"},
        options);
    // Waits up to 30 seconds for the number. A timeout, an empty line or anything but digits makes
    // the start fail before the environment is touched.
    auto number = server()->read_line(std::chrono::seconds(30));
    if (!number || number->empty() || number->find_first_not_of("0123456789") != std::string::npos) return false;
    // A line of "99" becomes the display name ":99".
    display_name() = ":" + *number;
    ::setenv("DISPLAY", display_name().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    return true;
}

const std::string& XServer::display() { return display_name(); }

bool XServer::start_compositor() {
    tavrin::test::ChildOptions options;
    options.stdout_path = "/dev/null";
    options.stderr_path = "/dev/null";
    // No display is passed to picom, so it relies on the DISPLAY variable set by start.
    compositor() = std::make_unique<tavrin::test::ChildProcess>(
        std::vector<std::string>{"picom", "--backend", "xrender", "--config", "/dev/null"}, options);
    // The wait also ends when the process dies, so a failed launch does not use up the whole
    // timeout; the second check then tells success from an early exit.
    return tavrin::test::eventually([] { return compositing(display_name()) || !compositor()->alive(); }) &&
           compositing(display_name());
}

void XServer::stop_compositor() {
    compositor().reset();
    // Waits for the selection to lose its owner, so that the next test does not begin with the
    // screen still composited.
    tavrin::test::eventually([] { return !compositing(display_name()); });
}

bool XServer::start_window_manager() {
    tavrin::test::ChildOptions options;
    options.stdout_path = "/dev/null";
    options.stderr_path = "/dev/null";
    window_manager() = std::make_unique<tavrin::test::ChildProcess>(
        std::vector<std::string>{"openbox", "--sm-disable"}, options);
    // Same pattern as for the compositor: stop waiting on success or on exit, then check which of
    // the two it was.
    return tavrin::test::eventually([] { return managed(display_name()) || !window_manager()->alive(); }) &&
           managed(display_name());
}

void XServer::stop_window_manager() { window_manager().reset(); }

}  // namespace tavrin::overlay::test
