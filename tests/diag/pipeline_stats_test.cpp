/*
 * Pins the log throttle and the pipeline counters, mostly with fixed times and texts so that few
 * checks depend on the real clock. The stats keep raw numbers: 0 in last_frame_at means no frame
 * yet, and reject reasons and channel states are codes that other functions turn into names.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "diag/pipeline_stats.h"
#include "lib/log/throttle.h"

namespace tavrin::diag {
namespace {

TEST(LogThrottle, LetsOneLineThroughPerIntervalAndCountsTheRest) {
    struct Call {
        std::uint64_t now;
        std::optional<std::uint64_t> expect;  // none: refused
    };
    // The interval is 10000, counted from the last line let through: after 100, the calls at 101,
    // 5000 and 10099 are refused and 10100 passes, reporting 3. A refusal does not move the start,
    // so after 50000 the call at 60000 passes although 40000 came between.
    struct Case {
        const char* name;
        std::vector<Call> calls;
    } cases[] = {
        {"first call passes with nothing held back", {{5, 0}}},
        {"refused until the interval is over, then reports the refusals",
         {{100, 0}, {101, std::nullopt}, {5000, std::nullopt}, {10099, std::nullopt}, {10100, 3}, {10101, std::nullopt},
          {20100, 1}}},
        {"a clock behind the last line counts as no time passed", {{50000, 0}, {40000, std::nullopt}, {60000, 1}}},
        {"a long silence lets the next line through with nothing held back", {{1, 0}, {1000000, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        log::LogThrottle throttle;
        for (const auto& call : c.calls) {
            SCOPED_TRACE(call.now);
            EXPECT_EQ(throttle.allow_at(call.now), call.expect);
        }
    }
}

TEST(LogThrottle, FirstRealCallPasses) {
    static log::LogThrottle throttle;
    // An optional holding 0 means let through with nothing held back, which is not the same as the
    // empty one of a refusal.
    EXPECT_EQ(throttle.allow(), std::optional<std::uint64_t>(0));
    EXPECT_EQ(throttle.allow(), std::nullopt);
}

TEST(PipelineStats, LastErrorIsCutAtACharacterBoundary) {
    // The ellipsis comes on top of the 300 bytes: 400 letters are stored as 300 and the 3-byte
    // ellipsis, 303 in all.
    struct Case {
        const char* name;
        std::string text;
        std::string stored;
    } cases[] = {
        {"short text kept", "frame channel closed", "frame channel closed"},
        {"exactly 300 bytes kept", std::string(300, 'a'), std::string(300, 'a')},
        {"400 bytes cut to 300 plus ellipsis", std::string(400, 'b'), std::string(300, 'b') + "…"},
        // 299 ASCII bytes then a 2-byte letter: the letter would be split.
        {"a split character is left out", std::string(299, 'c') + "ż" + "zzz", std::string(299, 'c') + "…"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineStats stats;
        stats.record_push_error(Error(c.text));
        EXPECT_EQ(stats.last_error(), c.stored);
    }
}

TEST(PipelineStats, RejectReasonNamesMapUnknownCodesToNone) {
    struct Case {
        std::uint8_t code;
        const char* name;
    } cases[] = {{0, "none"},           {1, "consent_inactive"}, {2, "not_sharing"},   {3, "not_controller"},
                 {4, "invalid_message"}, {5, "screen_unknown"},   {6, "inject_failed"}, {7, "no_permission"},
                 {8, "none"},           {9, "none"},             {255, "none"}};
    for (const auto& c : cases) {
        // As an int, since a uint8_t would print as a character.
        SCOPED_TRACE(int(c.code));
        EXPECT_EQ(reject_reason_name(c.code), c.name);
    }
}

TEST(PipelineStats, CountersAndMarkers) {
    PipelineStats stats;
    EXPECT_EQ(stats.last_frame_at.load(), 0u);
    EXPECT_EQ(stats.last_error(), std::nullopt);

    // Read before the frames, so that with the later reading it brackets the stored time however
    // far the clock moves in between.
    const std::uint64_t before = uptime_ms();
    stats.count_captured_frame();
    stats.count_captured_frame();
    EXPECT_EQ(stats.frames_captured.load(), 2u);
    // Stored as uptime + 1 so that a frame at the start instant is not "none".
    EXPECT_GE(stats.last_frame_at.load(), before + 1);
    EXPECT_LE(stats.last_frame_at.load(), uptime_ms() + 1);

    stats.reject(RejectReason::NotController);
    stats.reject(RejectReason::InjectFailed);
    EXPECT_EQ(stats.rejected.load(), 2u);
    // Both rejections count, but only the latest reason is kept.
    EXPECT_EQ(reject_reason_name(stats.last_reject_reason.load()), "inject_failed");

    stats.set_data_channel(DataChannelState::Failed);
    EXPECT_EQ(stats.data_channel_open.load(), 2u);
}

TEST(PipelineStats, LastFrameAge) {
    struct Case {
        const char* name;
        std::uint64_t last_frame_at, now;
        // The stored value is one above the uptime: 4001 seen at 5000 gives 5000 - 4000 = 1000. A
        // frame later than now gives 0, where unsigned subtraction would wrap.
        std::optional<std::uint64_t> age;
    } cases[] = {
        {"no frame yet", 0, 5000, std::nullopt},
        {"frame at the start instant", 1, 0, 0},
        {"frame at the start instant, seen later", 1, 250, 250},
        {"frame 1000 ms ago", 4001, 5000, 1000},
        {"never below zero", 9001, 5000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(last_frame_age_ms(c.last_frame_at, c.now), c.age);
    }
}

}  // namespace
}  // namespace tavrin::diag
