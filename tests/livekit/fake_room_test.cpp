// The double behaves like the real room where its users depend on it.
#include "livekit/fake_room.h"

#include <gtest/gtest.h>

#include "lib/async/block_on.h"

namespace tavrin::livekit {
namespace {

TEST(FakeRoom, RecordsPublishesDataAndEndsLikeARealRoom) {
    FakeRoomClient client;
    // The queued error is used up by the first connect; the second one succeeds without any setup.
    // Both calls are recorded, which is why the second token is at index 1.
    client.queue_connect_result(Error("signal failure"));
    auto refused = async::block_on(client.connect("ws://h", "tok"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "signal failure");

    auto room = async::block_on(client.connect("ws://h", "tok2"));
    ASSERT_TRUE(room.ok());
    ASSERT_EQ(client.connect_calls().size(), 2u);
    EXPECT_EQ(client.connect_calls()[1].token, "tok2");
    // The refused connect left no room behind, so index 0 is the room just opened.
    auto fake = client.rooms().at(0);

    auto source = client.create_screen_source(4, 2);
    ASSERT_TRUE(source.ok());
    TrackPublishOptions options;
    options.video_encoding = {4'000'000, 20};
    // Fails one publish only: the same call succeeds right after, and a single publication is
    // counted.
    fake->fail_next_publish("publish failed: busy");
    EXPECT_FALSE(async::block_on((*room)->publish_video_track(*source, "screen", options)).ok());
    auto publication = async::block_on((*room)->publish_video_track(*source, "screen", options));
    ASSERT_TRUE(publication.ok());
    EXPECT_EQ((*room)->local_publications().size(), 1u);
    EXPECT_EQ(fake->publish_requests().back().video_encoding.max_framerate, 20);

    // A 4 x 2 picture in I420 needs 8 luma bytes and 2 x 1 bytes for each chroma plane.
    std::uint8_t y[8] = {7}, u[2] = {}, v[2] = {};
    EXPECT_TRUE((*source)->capture_frame({4, 2, y, u, v, 4, 2, 2}, 123).ok());
    // A luma stride of 3 cannot hold a row of 4 pixels, so the frame is refused and not recorded.
    EXPECT_FALSE((*source)->capture_frame({4, 2, y, u, v, 3, 2, 2}, 124).ok());
    auto frames = client.sources().at(0)->frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].timestamp_us, 123);

    EXPECT_TRUE(async::block_on((*room)->publish_data({1}, DataKind::Lossy)).ok());
    EXPECT_EQ(fake->sent_data().at(0).kind, DataKind::Lossy);
    EXPECT_TRUE(async::block_on((*room)->unpublish_track(publication->sid)).ok());
    // The sid is gone after the first call, so a second unpublish fails.
    EXPECT_FALSE(async::block_on((*room)->unpublish_track(publication->sid)).ok());

    fake->server_disconnect(DisconnectReason::ParticipantRemoved);
    std::vector<std::size_t> kinds;
    std::optional<DisconnectReason> reason;
    // Ends when next_event() yields nothing, which needs the disconnect above. The numbers kept
    // are positions in the event variant; the failed publish and the sent data add none.
    auto drain = [&]() -> async::Task<void> {
        while (auto event = co_await (*room)->next_event()) {
            kinds.push_back(event->index());
            if (auto* d = std::get_if<Disconnected>(&*event)) reason = d->reason;
        }
    };
    async::block_on(drain());
    // Connected, published, unpublished, disconnected; then the end.
    EXPECT_EQ(kinds, (std::vector<std::size_t>{0, 5, 6, 3}));
    EXPECT_EQ(reason, DisconnectReason::ParticipantRemoved);
    EXPECT_EQ((*room)->connection_state(), ConnectionState::Disconnected);
}

}  // namespace
}  // namespace tavrin::livekit
