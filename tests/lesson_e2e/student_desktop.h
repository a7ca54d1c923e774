// What the student has on screen during an end-to-end lesson: one window
// under everything, painted in four coloured quadrants (so a decoded video
// frame shows which display was shared), holding the keyboard focus and
// recording what reaches it: pointer motion, buttons, typed characters.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>

namespace tavrin::test {

struct Rgb {
    std::uint8_t r, g, b;
};

// The colour of the quadrant a point of a w x h display lies in.
Rgb quadrant_colour(int x, int y, int w, int h);

class StudentDesktop {
public:
    // Covers the whole screen; `ready()` tells whether the window is mapped.
    StudentDesktop();
    ~StudentDesktop();
    StudentDesktop(const StudentDesktop&) = delete;
    StudentDesktop& operator=(const StudentDesktop&) = delete;

    bool ready() const { return ready_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Gives the window the keyboard focus again (after another window took it).
    void take_focus();
    // Takes the clipboard with `text` (UTF-8), as a copy in one of the
    // student's programs would, and serves it to whoever asks.
    void own_clipboard(std::string text);
    // How many times the clipboard's text was handed out so far.
    std::size_t clipboard_reads() const { return clipboard_reads_; }
    // Keeps a square moving across the lower half (a screen that changes,
    // as a shared screen usually does), or stops it.
    void animate(bool on) { animate_ = on; }

    struct Seen {
        std::string text;                 // characters of key presses, in order
        std::vector<std::pair<int, int>> motions;  // root coordinates
        std::vector<std::int64_t> motion_times_us;  // wall clock, when each motion arrived
        std::vector<int> presses;         // buttons pressed
        std::vector<int> releases;        // buttons released
    };
    Seen seen();

private:
    void loop();
    void serve_clipboard(const XSelectionRequestEvent& request);

    Display* dpy_ = nullptr;
    Window window_ = 0;
    int width_ = 0, height_ = 0;
    std::atomic<bool> ready_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> animate_{false};
    std::atomic<std::size_t> clipboard_reads_{0};
    std::mutex mutex_;
    Seen seen_;
    std::string clipboard_text_;
    std::thread thread_;
};

// Keys and pointer buttons the X server holds down right now.
struct HeldInput {
    std::vector<int> keycodes;
    unsigned buttons = 0;  // Button1Mask ... Button5Mask
};
HeldInput held_input();

}  // namespace tavrin::test
