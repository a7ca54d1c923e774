// The publish request as the SDK receives it: every option present, also
// those left at their defaults, since the SDK's defaults move between versions.
#include "livekit/ffi_publish.h"

#include <gtest/gtest.h>

namespace tavrin::livekit::ffi {
namespace {

TEST(PublishTrackRequest, CarriesEveryOptionExplicitly) {
    TrackPublishOptions options;
    options.video_encoding = {2'500'000, 15.0};
    options.dtx = true;
    options.red = true;
    const pb::FfiRequest request = publish_track_request(11, 12, 13, options);
    ASSERT_TRUE(request.has_publish_track());
    const auto& publish = request.publish_track();
    EXPECT_EQ(publish.local_participant_handle(), 11u);
    EXPECT_EQ(publish.track_handle(), 12u);
    EXPECT_EQ(publish.request_async_id(), 13u);

    const auto& o = publish.options();
    EXPECT_TRUE(o.has_source() && o.source() == pb::SOURCE_SCREENSHARE);
    EXPECT_TRUE(o.has_video_codec() && o.video_codec() == pb::VP8);
    EXPECT_TRUE(o.has_simulcast() && !o.simulcast());
    EXPECT_TRUE(o.has_dtx() && o.dtx());
    EXPECT_TRUE(o.has_red() && o.red());
    EXPECT_TRUE(o.has_stream() && o.stream().empty());
    EXPECT_TRUE(o.has_preconnect_buffer()) << "the pre-connect buffer is switched off, not left to the SDK";
    EXPECT_FALSE(o.preconnect_buffer());
    EXPECT_EQ(o.frame_metadata_features_size(), 0) << "no packet-trailer features";
    EXPECT_FALSE(o.has_audio_encoding());
    EXPECT_EQ(o.video_encoding().max_bitrate(), 2'500'000u);
    EXPECT_EQ(o.video_encoding().max_framerate(), 15.0);
}

}  // namespace
}  // namespace tavrin::livekit::ffi
