// Polling with a bound, for conditions another process makes true.
#pragma once

#include <chrono>
#include <thread>

namespace tavrin::test {

// Polls `done` for up to `bound` (30 s unless given); the bound only keeps a
// broken run from hanging.
template <class F>
bool eventually(F done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    const auto until = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

}  // namespace tavrin::test
