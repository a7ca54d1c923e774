// The student side's messages byte for byte, the quality table and the
// memory of recent injections.
#include "room/data_messages.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "room/quality.h"
#include "room/recent_injections.h"

namespace tavrin::room {
namespace {

TEST(DataMessages, GoldenStrings) {
    struct Case {
        const char* name;
        std::string written;
        const char* golden;
    };
    // The values differ from field to field, so two members swapped by the writer would show in
    // the golden string.
    ControlStatus full{true, 1920, 1080, "DELL U2415 — 1920×1080 (główny)", true, 42, 7, 1700000000123};
    ControlStatus unknown_display{false, 0, 0, std::nullopt, false, 0, 1, 5};
    const Case cases[] = {
        {"full status, members in order", write_control_status(full),
         R"({"t":"control_status","active":true,"screenWidth":1920,"screenHeight":1080,)"
         R"j("display":"DELL U2415 — 1920×1080 (główny)","hb":true,"framesCaptured":42,"seq":7,"ts":1700000000123})j"},
        {"no display and no heartbeat leave their members out", write_control_status(unknown_display),
         R"({"t":"control_status","active":false,"screenWidth":0,"screenHeight":0,"framesCaptured":0,"seq":1,"ts":5})"},
        {"share_failed always carries seq 0", write_share_failed("no active room", 9),
         R"({"t":"share_failed","reason":"no active room","seq":0,"ts":9})"},
        {"clipboard text is escaped", write_clipboard_changed("a\"b\\c\nd", 2, 10),
         R"({"t":"clipboard_changed","text":"a\"b\\c\nd","seq":2,"ts":10})"},
        {"pointer fractions as shortest 32-bit decimals", write_cursor_pos(0.1f, 0.5f, 1, 11),
         R"({"t":"cursor_pos","x":0.1,"y":0.5,"seq":1,"ts":11})"},
        {"pointer at the edges", write_cursor_pos(0.0f, 1.0f / 1920.0f, 4294967295u, 12),
         R"({"t":"cursor_pos","x":0,"y":0.00052083336,"seq":4294967295,"ts":12})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.written, c.golden);
    }
}

TEST(DataMessages, SequenceWrapsToZero) {
    // Starts two steps before the wrap. next_seq advances the counter in place and returns the new
    // value: 4294967294 gives 4294967295, then 0, then 1.
    std::uint32_t counter = std::numeric_limits<std::uint32_t>::max() - 1;
    EXPECT_EQ(next_seq(counter), std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(next_seq(counter), 0u);
    EXPECT_EQ(next_seq(counter), 1u);
}

TEST(DataMessages, PointerFractionsReadBackExactly) {
    for (float f : {1.0f / 3.0f, 0.999f, 1e-7f, 0.00052083336f}) {
        const std::string text = write_cursor_pos(f, f, 1, 1);
        // The 4 skips the characters of `"x":`, so strtof starts at the number and stops at the
        // comma after it.
        const auto start = text.find("\"x\":") + 4;
        const float back = std::strtof(text.c_str() + start, nullptr);
        // Exact equality is intended: the shortest decimal for a 32-bit float must parse back to
        // the same float.
        EXPECT_EQ(back, f) << text;
    }
}

TEST(Quality, LevelsAndPresets) {
    struct Case {
        const char* text;
        QualityLevel level;
        std::uint32_t fps;
        std::uint32_t bitrate;
        double framerate;
    };
    // The last three rows show that matching is case-sensitive and that unknown or empty text
    // falls back to the balanced level, 1.
    const Case cases[] = {
        {"smooth", 0, 15, 2'500'000, 15.0}, {"sharp", 2, 24, 6'000'000, 24.0},  {"balanced", 1, 20, 4'000'000, 20.0},
        {"SHARP", 1, 20, 4'000'000, 20.0},  {"", 1, 20, 4'000'000, 20.0},       {"Smooth", 1, 20, 4'000'000, 20.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const QualityLevel level = quality_from_text(c.text);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(quality_preset(level).pump_fps, c.fps);
        EXPECT_EQ(quality_preset(level).max_bitrate, c.bitrate);
        EXPECT_EQ(quality_preset(level).max_framerate, c.framerate);
    }
}

TEST(RecentInjections, FourthRecordOverwritesTheOldest) {
    RecentInjections recent;
    std::vector<std::size_t> nexts;
    for (int i = 0; i < 4; ++i) {
        recent.record(i * 100, 0, 1000 + i);
        nexts.push_back(recent.next());
    }
    // next() is the slot the following record goes to. With three slots it runs 1, 2, 0, 1, so the
    // fourth record, x = 300, lands in slot 0 over x = 0.
    EXPECT_EQ(nexts, (std::vector<std::size_t>{1, 2, 0, 1}));
    EXPECT_EQ(recent.slots()[0].x, 300);
    EXPECT_EQ(recent.slots()[1].x, 100);
    EXPECT_EQ(recent.slots()[2].x, 200);
}

TEST(RecentInjections, EchoWindowAndRadius) {
    RecentInjections recent;
    recent.record(1000, 500, 10'000);
    // Both expected radii equal two percent of the width: 1920 gives 38.4 and 400 gives 8.
    const double big = echo_radius(1920, 1080);  // 38.4
    const double small = echo_radius(400, 300);  // 8
    EXPECT_DOUBLE_EQ(big, 38.4);
    EXPECT_DOUBLE_EQ(small, 8.0);
    struct Case {
        const char* name;
        std::int64_t x, y;
        std::uint64_t now;
        double radius;
        bool echo;
    };
    // Measured from the record at (1000, 500), time 10,000. A distance of 38 lies within 38.4 and
    // 39 does not; a distance of exactly 8 and an age of exactly 1000 ms still count. At time
    // 9,000 an unsigned age would wrap to a huge number, so that case needs its own handling.
    const Case cases[] = {
        {"same spot 900 ms later", 1000, 500, 10'900, big, true},
        {"just inside the radius", 1038, 500, 10'100, big, true},
        {"just outside the radius", 1039, 500, 10'100, big, false},
        {"small display: 8 px", 1008, 500, 10'100, small, true},
        {"small display: 9 px", 1009, 500, 10'100, small, false},
        {"exactly a second old", 1000, 500, 11'000, big, true},
        {"1100 ms later", 1000, 500, 11'100, big, false},
        {"recorded in the future counts as fresh", 1000, 500, 9'000, big, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recent.is_echo(c.x, c.y, c.now, c.radius), c.echo);
    }
    // The query uses zeros on purpose: a slot that was never filled must not pass for an injection
    // at (0, 0) at time 0.
    EXPECT_FALSE(RecentInjections{}.is_echo(0, 0, 0, big)) << "empty slots are no echo";
}

}  // namespace
}  // namespace tavrin::room
