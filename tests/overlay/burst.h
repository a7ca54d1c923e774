// A burst of show and hide requests made one after the other, their tasks
// left to reach the main thread as they may.
#pragma once

#include <optional>
#include <random>

#include "lib/async/runtime.h"
#include "overlay/overlay_windows.h"
#include "support/countdown.h"

namespace tavrin::overlay::test {

// Asks 2..`longest` random requests for `display` and waits until every task
// has ended; what the last one asked, or none when they did not end in time.
inline std::optional<bool> request_burst(OverlayWindows& windows, const DisplayRect& display,
                                         std::minstd_rand& random, int longest) {
    const int length = 2 + static_cast<int>(random() % static_cast<unsigned>(longest - 1));
    tavrin::test::Countdown done(length);
    bool last = false;
    for (int i = 0; i < length; ++i) {
        last = random() % 2 == 0;
        auto counted = [](async::Task<void> request, tavrin::test::Countdown& count) -> async::Task<void> {
            co_await std::move(request);
            count.down();
        };
        async::spawn(counted(windows.overlay_sync(display, last), done));
    }
    if (!done.reached_zero()) return std::nullopt;
    return last;
}

}  // namespace tavrin::overlay::test
