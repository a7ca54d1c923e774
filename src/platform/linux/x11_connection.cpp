/*
 * Rejects an unset or empty DISPLAY with its own message, then installs the error handlers before
 * connecting, so that they cover the attempt too; the caller must close the returned connection.
 */
#include "platform/linux/x11_connection.h"

#include <cstdlib>
#include <string>

#include "platform/linux/x11_error_trap.h"

#include <X11/Xlib.h>
#undef Status

namespace tavrin::platform::x11 {

Result<Display*> open_display() {
    const char* name = std::getenv("DISPLAY");
    if (!name || !*name) return make_error("brak ekranu X: zmienna DISPLAY nie jest ustawiona");
    install_error_handlers();
    Display* display = XOpenDisplay(nullptr);
    if (!display) return make_error(std::string("nie można połączyć się z ekranem X ") + name);
    return display;
}

}  // namespace tavrin::platform::x11
