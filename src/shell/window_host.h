// The application's windows by label, for subsystems that create, place,
// show and close them. Any thread: the work is carried out on the main
// thread; called elsewhere, each operation waits until it is done there.
// Operations on a label without a window do nothing.
#pragma once

#include <functional>
#include <string>

#include "lib/core/result.h"
#include "platform/window_system.h"

namespace tavrin::shell {

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Shows, un-minimizes and focuses the window.
    virtual void show_window(const std::string& label) = 0;

    virtual bool window_exists(const std::string& label) = 0;
    // Creates a window with its page; fails when the label is taken.
    virtual Status build_window(const platform::WindowSettings& settings) = 0;
    // Asks the page first (beforeunload), like the title bar's close button.
    virtual Status close_window_by_label(const std::string& label) = 0;
    // Closes at once without asking the page: the label is free when this returns.
    virtual Status destroy_window_by_label(const std::string& label) = 0;
    // Size, then position, in physical pixels of the virtual desktop.
    virtual Status place_window(const std::string& label, int x, int y, int width, int height) = 0;
    // Every pointer event passes through to the windows below.
    virtual Status set_click_through(const std::string& label) = 0;
    // Shows without taking the focus.
    virtual Status reveal_window(const std::string& label) = 0;
    // Physical pixels per page pixel in the window (or, without it, on the
    // screen): page measurements times this give the sizes `place_window` takes.
    virtual int window_scale(const std::string& label) = 0;

    // Runs `fn` on the main thread: at once when called there, else queued
    // behind what was queued before; the caller does not wait.
    virtual void run_on_main(std::function<void()> fn) = 0;
};

}  // namespace tavrin::shell
