// A private X server (and, on request, a compositor) for tests that look at
// real windows: stacking, focus and pixels must not be disturbed by other
// tests' windows on a shared display.
#pragma once

#include <memory>
#include <string>

#include "support/child_process.h"

namespace tavrin::overlay::test {

class XServer {
public:
    // Starts Xvfb on a free display and points DISPLAY at it.
    static bool start(int width, int height);
    static const std::string& display();
    // picom with its plain X render backend; true once it owns the compositing selection.
    static bool start_compositor();
    static void stop_compositor();
    // Openbox, which hands the focus to new and clicked windows that accept
    // it; true once it has announced itself.
    static bool start_window_manager();
    static void stop_window_manager();
};

}  // namespace tavrin::overlay::test
