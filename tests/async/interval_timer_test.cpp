// The periodic timer's schedule: immediate first tick, then period
// boundaries counted from it; a pass that overran skips to the next boundary.
#include "lib/async/interval_timer.h"

#include <gtest/gtest.h>

#include <vector>

#include "lib/async/block_on.h"

namespace tavrin::async {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(IntervalSchedule, MissedBoundariesAreSkippedNotMadeUp) {
    const Clock::time_point start{};
    struct Case {
        const char* name;
        Clock::duration due;  // the boundary the previous tick scheduled
        Clock::duration now;  // when the caller asks for the next tick
        Clock::duration want;
    } cases[] = {
        {"early: waits for the boundary", 100ms, 40ms, 100ms},
        {"right on the boundary", 100ms, 100ms, 100ms},
        {"one boundary missed by a little", 100ms, 101ms, 200ms},
        {"a pass of 250 ms", 100ms, 250ms, 300ms},
        {"lands exactly on a later boundary", 100ms, 300ms, 300ms},
        {"many boundaries missed", 100ms, 1050ms, 1100ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(next_tick_at(start + c.due, 100ms, start + c.now) - start, c.want);
    }
}

// Ticks of a 100 ms timer whose first pass takes 250 ms: 0, 300 and 400 ms.
// The waits are the behaviour under test; only lower bounds are checked, so
// a busy machine can make ticks late but never lets a wrong one pass.
TEST(IntervalTimer, ALongPassMovesTheNextTickToTheNextBoundary) {
    std::vector<Clock::duration> ticks;
    block_on([&]() -> Task<void> {
        IntervalTimer timer(100ms);
        const auto start = Clock::now();
        for (int i = 0; i < 3; ++i) {
            co_await timer.tick();
            ticks.push_back(Clock::now() - start);
            if (i == 0) co_await sleep_for(250ms);
        }
    }());
    ASSERT_EQ(ticks.size(), 3u);
    EXPECT_LT(ticks[0], 50ms) << "the first tick is immediate";
    EXPECT_GE(ticks[1], 300ms) << "no late tick at once after the long pass";
    EXPECT_GE(ticks[2], 400ms) << "no catch-up burst";
}

}  // namespace
}  // namespace tavrin::async
