// The application's windows by label, for subsystems that show them. Any
// thread: the work is carried out on the main thread, and dropped when no
// window has that label.
#pragma once

#include <string>

namespace tavrin::shell {

class WindowHost {
public:
    virtual ~WindowHost() = default;
    // Shows, un-minimizes and focuses the window.
    virtual void show_window(const std::string& label) = 0;
};

}  // namespace tavrin::shell
