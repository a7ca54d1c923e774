// Polling with a bound, for conditions another process makes true.
#pragma once

#include <chrono>
#include <thread>

namespace tavrin::test {

// Polls `done` up to ~30 s; the bound only keeps a broken run from hanging.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 600; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

}  // namespace tavrin::test
