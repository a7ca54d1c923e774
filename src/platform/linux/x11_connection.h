// A connection of a backend's own to the X server named by DISPLAY, with the
// error handlers that never end the process installed first.
#pragma once

#include "lib/core/result.h"

// Xlib's own spelling, so this header does not pull in Xlib (and its Status macro).
typedef struct _XDisplay Display;

namespace tavrin::platform::x11 {

// Fails with a readable text when DISPLAY is unset or the server refuses.
Result<Display*> open_display();

}  // namespace tavrin::platform::x11
