#include "platform/linux/x11_error_trap.h"

#include <X11/Xlib.h>

#include <mutex>
#include <string>

#include "lib/log/log.h"

namespace tavrin::platform::x11 {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::platform::x11";

thread_local ErrorTrap* t_trap = nullptr;

std::string describe(Display* display, const XErrorEvent& e) {
    char name[128] = {};
    XGetErrorText(display, e.error_code, name, sizeof name);
    return std::string(name) + " (request " + std::to_string(e.request_code) + "." +
           std::to_string(e.minor_code) + ")";
}

int handle_x_error(Display* display, XErrorEvent* event) {
    if (ErrorTrap* trap = t_trap; trap && trap->display() == display) {
        trap->record(event->error_code, describe(display, *event));
        return 0;
    }
    log::debug(kTarget, "X error ignored", {{"error", describe(display, *event)}});
    return 0;
}

}  // namespace

void ErrorTrap::record(int code, std::string text) {
    if (first_code_ != 0) return;
    first_code_ = code;
    text_ = std::move(text);
}

void install_error_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        XSetErrorHandler(handle_x_error);
    });
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), outer_(t_trap) {
    install_error_handlers();
    XSync(display_, False);  // errors of earlier requests are not ours
    t_trap = this;
}

ErrorTrap::ErrorTrap(Display* display, ReplyOnly) : display_(display), outer_(t_trap), sync_(false) {
    install_error_handlers();
    t_trap = this;
}

ErrorTrap::~ErrorTrap() {
    if (sync_) XSync(display_, False);
    t_trap = outer_;
}

bool ErrorTrap::failed() {
    XSync(display_, False);
    return first_code_ != 0;
}

}  // namespace tavrin::platform::x11
