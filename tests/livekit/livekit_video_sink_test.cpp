// The frame pump's pictures reach the room's video source unchanged.
#include "livekit/livekit_video_sink.h"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "livekit/fake_room.h"

namespace tavrin::livekit {
namespace {

// An odd-sized picture whose planes and rows all differ: a sink that mixes
// up planes, strides or rows shows it.
capture::I420Buffer marked_picture(std::uint32_t width, std::uint32_t height) {
    capture::I420Buffer buffer(width, height);
    std::memset(buffer.y(), 10, buffer.size_y());
    std::memset(buffer.y() + std::size_t{buffer.stride_y()} * (height - 1), 50, width);
    std::memset(buffer.u(), 100, buffer.size_uv());
    std::memset(buffer.v(), 200, buffer.size_uv());
    return buffer;
}

class LiveKitVideoSinkTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeVideoSource> source_ = std::make_shared<FakeVideoSource>(5, 3);
    LiveKitVideoSink sink_{source_};
};

TEST_F(LiveKitVideoSinkTest, HandsThePlanesAndTheTimeStampOver) {
    auto buffer = marked_picture(5, 3);
    ASSERT_TRUE(sink_.capture_frame({buffer, 0, 1'700'000'000'123'456}).ok());

    auto frames = source_->frames();
    ASSERT_EQ(frames.size(), 1u);
    const auto& f = frames[0];
    EXPECT_EQ(f.width, 5u);
    EXPECT_EQ(f.height, 3u);
    EXPECT_EQ(f.timestamp_us, 1'700'000'000'123'456);
    EXPECT_EQ(f.first_y, 10);
    EXPECT_EQ(f.last_y, 50);
    EXPECT_EQ(f.first_u, 100);
    EXPECT_EQ(f.first_v, 200);
    EXPECT_EQ(f.stride_y, 5u);
    EXPECT_EQ(f.stride_u, 3u);
    EXPECT_EQ(f.stride_v, 3u);
}

TEST_F(LiveKitVideoSinkTest, RefusesWhatTheSourceCannotCarry) {
    auto buffer = marked_picture(5, 3);
    capture::I420Buffer empty(0, 0);
    const std::uint64_t too_late = std::uint64_t{std::numeric_limits<std::int64_t>::max()} + 1;
    struct Case {
        const char* name;
        capture::VideoFrame frame;
        const char* error;
    } cases[] = {
        {"rotated", {buffer, 90, 1}, "rotated frames are not supported: 90"},
        {"time stamp beyond the source's range", {buffer, 0, too_late}, "frame time stamp out of range"},
        {"empty picture", {empty, 0, 1}, "I420 frame is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto status = sink_.capture_frame(c.frame);
        ASSERT_FALSE(status.ok());
        EXPECT_EQ(status.error().text(), c.error);
    }
    EXPECT_TRUE(source_->frames().empty());

    LiveKitVideoSink without_source(nullptr);
    EXPECT_FALSE(without_source.capture_frame({buffer, 0, 1}).ok());
}

// Through the pump's own hand-over: BGRA in, the source sees the converted
// picture (pure blue: low luma, high U, V below grey) and the capture time.
TEST_F(LiveKitVideoSinkTest, TakesPicturesFromThePumpsConversion) {
    capture::CapturedFrame captured;
    captured.width = 5;
    captured.height = 3;
    captured.timestamp_us = 42;
    for (std::uint32_t i = 0; i < captured.width * captured.height; ++i) {
        captured.data.insert(captured.data.end(), {255, 0, 0, 255});  // B, G, R, A
    }
    capture::I420Pair pair;
    auto status = capture::push_frame(sink_, captured, pair);
    ASSERT_TRUE(status.ok()) << status.error().text();

    auto frames = source_->frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 5u);
    EXPECT_EQ(frames[0].timestamp_us, 42);
    EXPECT_LT(frames[0].first_y, 64);
    EXPECT_GT(frames[0].first_u, 200);
    EXPECT_LT(frames[0].first_v, 128);
}

}  // namespace
}  // namespace tavrin::livekit
