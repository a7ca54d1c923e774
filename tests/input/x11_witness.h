// Helpers for tests that drive the real X server: a client that writes down
// what reaches it, and shell commands.
#pragma once

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include <X11/Xlib.h>  // defines a macro named Status: include after the project's headers

namespace tavrin::input {

bool have_display();

// What a shell command prints on its standard output.
std::string run_command(const std::string& command);

// A plain X client with one focused window that writes down what reaches it.
// Like a toolkit at start, it loads its keyboard map and asks for map
// changes before any key comes (Xlib would otherwise load the map at the
// first key and miss changes made before its request reaches the server).
class Witness {
public:
    Witness();
    ~Witness();
    Witness(const Witness&) = delete;
    Witness& operator=(const Witness&) = delete;

    // Reads events until `done` says enough or nothing more comes for a
    // while. With a `lag`, each event is decoded that long after it came, as
    // a busy client would.
    template <class Done>
    void collect(Done done, std::chrono::milliseconds lag = std::chrono::milliseconds(0)) {
        using Clock = std::chrono::steady_clock;
        const auto give_up = Clock::now() + std::chrono::seconds(5) + lag;
        while (!done() && Clock::now() < give_up) poll(lag);
    }

    // Key presses as the client decodes them: characters as UTF-8, Enter as
    // a line break, any other keysym as "<number>".
    std::string typed;
    std::vector<std::string> pointer;

private:
    void poll(std::chrono::milliseconds lag);
    void record(XEvent& e);

    Display* display_;
    Window root_;
    Window window_;
    std::deque<std::pair<std::chrono::steady_clock::time_point, XEvent>> waiting_;
};

}  // namespace tavrin::input
