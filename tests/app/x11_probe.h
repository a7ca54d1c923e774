// Small X11 helpers for end-to-end tests: find a top-level window by title,
// read its pixels, ask it to close like a window manager would.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>

namespace tavrin::test {

class X11Probe {
public:
    X11Probe();
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool connected() const { return dpy_ != nullptr; }
    // A mapped window (at any depth) whose title equals `title`.
    std::optional<Window> find_window(const std::string& title);
    struct Geometry {
        int x, y;
        unsigned width, height;
    };
    std::optional<Geometry> geometry(Window w);
    // The screen (root window) size.
    Geometry screen();
    // Where the pointer is now, in root coordinates.
    std::pair<int, int> pointer();
    // The minimum size the window asks the window manager for (WM_NORMAL_HINTS).
    std::optional<std::pair<int, int>> min_size(Window w);
    // BGRX pixels of the window's area on the root window.
    std::vector<std::uint32_t> grab(const Geometry& g);
    // Sends WM_DELETE_WINDOW, as the title bar's close button would.
    void request_close(Window w);
    void sync();

private:
    std::optional<Window> search(Window w, const std::string& title, int depth);
    std::string title_of(Window w);
    Display* dpy_ = nullptr;
};

}  // namespace tavrin::test
