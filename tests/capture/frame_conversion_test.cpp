/*
 * Checks push_frame, which converts a captured BGRA picture into an I420 buffer and hands it to a
 * sink. The caller keeps an I420Pair between calls; its next index says which of the two buffers
 * the coming frame will use, so the order of pushes matters. The tests cover the size check before
 * conversion, the exact plane contents, buffer reuse, the timestamp and errors coming back from
 * the sink.
 */
#include <gtest/gtest.h>

#include "capture/frame_conversion.h"
#include "test_doubles.h"

namespace tavrin::capture {
namespace {

using testing::RecordingSink;
using testing::solid_frame;

struct Rgb {
    std::uint8_t r, g, b;
};

// A frame needs width × height × 4 bytes, so 4×2 needs 32 and 31 is refused. A refused frame must
// leave no trace: the sink gets nothing and next stays 0, so the following good frame still starts
// with buffer 0.
TEST(PushFrame, RejectsABufferOfTheWrongSize) {
    struct Case {
        std::uint32_t w, h;
        std::size_t len;
        const char* text;
    } cases[] = {
        {4, 2, 31, "BGRA buffer size mismatch: 31 vs 4x2*4"},
        {4, 2, 0, "BGRA buffer size mismatch: 0 vs 4x2*4"},
        {1920, 1080, 1920 * 1080 * 3, "BGRA buffer size mismatch: 6220800 vs 1920x1080*4"},
        // 2^31 * 2 * 4 would wrap to 0 in 32 bits.
        {2147483648u, 2, 0, "BGRA buffer size mismatch: 0 vs 2147483648x2*4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingSink sink;
        I420Pair pair;
        CapturedFrame frame;
        frame.width = c.w;
        frame.height = c.h;
        frame.data.assign(c.len, 0);
        Status s = push_frame(sink, frame, pair);
        // The error text may be read only once the status is known to be a failure.
        ASSERT_FALSE(s);
        EXPECT_EQ(s.error().text(), c.text);
        EXPECT_TRUE(sink.frames().empty());
        EXPECT_EQ(pair.next, 0);
    }
}

// 3×3 picture, one colour per 2×2 chroma block (the odd edge blocks are 2×1,
// 1×2 and 1×1): every plane value is that colour's value, so a wrong stride,
// plane order or edge handling shows.
TEST(PushFrame, OddSizedPictureGivesExactPlanes) {
    struct Colour {
        Rgb rgb;
        std::uint8_t y, u, v;
    };
    // libyuv's BT.601 studio-range values (a unit below the textbook's in places).
    const Colour red{{255, 0, 0}, 82, 90, 239}, green{{0, 255, 0}, 144, 54, 34}, blue{{0, 0, 255}, 41, 239, 110},
        white{{255, 255, 255}, 235, 128, 128};
    // Block of pixel (x, y): blocks[y / 2][x / 2].
    const Colour* blocks[2][2] = {{&red, &green}, {&blue, &white}};
    CapturedFrame frame;
    frame.width = 3;
    frame.height = 3;
    frame.timestamp_us = 42;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            const Rgb& c = blocks[y / 2][x / 2]->rgb;
            // Pixels are stored blue, green, red, alpha with no padding between rows, 3 × 3 × 4 =
            // 36 bytes in total. Swapping red and blue here would exchange the expected chroma of
            // those blocks.
            frame.data.insert(frame.data.end(), {c.b, c.g, c.r, 0xFF});
        }
    }
    RecordingSink sink;
    I420Pair pair;
    ASSERT_TRUE(push_frame(sink, frame, pair));
    auto seen = sink.frames();
    ASSERT_EQ(seen.size(), 1u);
    const auto& f = seen[0];
    EXPECT_EQ(f.width, 3u);
    EXPECT_EQ(f.height, 3u);
    EXPECT_EQ(f.rotation, 0);
    EXPECT_EQ(f.timestamp_us, 42u);
    // The luma stride equals the width, 3, so pixel (x, y) is at y * 3 + x. Chroma sides round up:
    // (3 + 1) / 2 = 2.
    ASSERT_EQ(f.y.size(), 9u);
    ASSERT_EQ(f.u.size(), 4u);  // stride 2, 2 rows
    ASSERT_EQ(f.v.size(), 4u);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            SCOPED_TRACE(::testing::Message() << "Y at " << x << "," << y);
            EXPECT_EQ(f.y[y * 3 + x], blocks[y / 2][x / 2]->y);
        }
    }
    for (int by = 0; by < 2; ++by) {
        for (int bx = 0; bx < 2; ++bx) {
            SCOPED_TRACE(::testing::Message() << "chroma block " << bx << "," << by);
            // Block (1,1) covers just the corner pixel (2,2) and lands at index 3. It is white, so
            // 128 is expected in both planes.
            EXPECT_EQ(f.u[by * 2 + bx], blocks[by][bx]->u);
            EXPECT_EQ(f.v[by * 2 + bx], blocks[by][bx]->v);
        }
    }
}

// The next index runs 0, 1, 0 over the first three pushes and then points at buffer 1. Comparing
// plane addresses shows which buffer each frame went out in.
TEST(PushFrame, AlternatesBuffersAndReallocatesOnlyOnSizeChange) {
    RecordingSink sink;
    I420Pair pair;
    ASSERT_TRUE(push_frame(sink, solid_frame(4, 4), pair));  // buffer 0
    ASSERT_TRUE(push_frame(sink, solid_frame(4, 4), pair));  // buffer 1
    ASSERT_TRUE(push_frame(sink, solid_frame(4, 4), pair));  // buffer 0 again
    auto seen = sink.frames();
    EXPECT_NE(seen[0].y_plane, seen[1].y_plane) << "the buffer just handed over must not be the next one";
    EXPECT_EQ(seen[0].y_plane, seen[2].y_plane) << "buffers are reused";

    const std::uint8_t* old_second = pair.buffers[1]->y();
    // A new size replaces only the buffer whose turn it is. At width 6 the chroma stride is 3,
    // while buffer 0 keeps its 4-wide planes until the push after this one.
    ASSERT_TRUE(push_frame(sink, solid_frame(6, 2), pair));  // buffer 1, new size
    EXPECT_EQ(pair.buffers[1]->width(), 6u);
    EXPECT_EQ(pair.buffers[1]->stride_uv(), 3u);
    EXPECT_EQ(pair.buffers[0]->width(), 4u) << "the other buffer waits for its turn";
    (void)old_second;
    ASSERT_TRUE(push_frame(sink, solid_frame(6, 2), pair));  // buffer 0, reallocated now
    EXPECT_EQ(pair.buffers[0]->width(), 6u);
    // Five pushes have flipped the index from 0 to 1.
    EXPECT_EQ(pair.next, 1);
}

// The third argument is the timestamp, and 0 means unset. The clock is read before and after the
// push, and the bounds are inclusive because the readings may fall in the same microsecond.
TEST(PushFrame, ZeroTimestampGoesOutWithTheCurrentTime) {
    RecordingSink sink;
    I420Pair pair;
    const std::uint64_t before = now_us();
    ASSERT_TRUE(push_frame(sink, solid_frame(2, 2, 0), pair));
    const std::uint64_t after = now_us();
    const auto ts = sink.frames().at(0).timestamp_us;
    EXPECT_GE(ts, before);
    EXPECT_LE(ts, after);
}

// The frame itself is valid, so the error can come only from the sink, and its text must reach the
// caller unchanged.
TEST(PushFrame, SinkErrorIsPassedOn) {
    struct FailingSink : VideoSink {
        Status capture_frame(const VideoFrame&) override { return make_error("source closed"); }
    } sink;
    I420Pair pair;
    Status s = push_frame(sink, solid_frame(2, 2), pair);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "source closed");
}

}  // namespace
}  // namespace tavrin::capture
