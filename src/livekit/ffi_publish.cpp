/*
 * Translates the program's publish options into the SDK's protobuf request. It only builds the
 * message; the caller sends it and awaits the callback.
 */
#include "livekit/ffi_publish.h"

namespace tavrin::livekit::ffi {
namespace {

pb::TrackSource to_pb(TrackSource source) {
    switch (source) {
        case TrackSource::Camera: return pb::SOURCE_CAMERA;
        case TrackSource::Microphone: return pb::SOURCE_MICROPHONE;
        case TrackSource::Screenshare: return pb::SOURCE_SCREENSHARE;
        case TrackSource::ScreenshareAudio: return pb::SOURCE_SCREENSHARE_AUDIO;
        // Sources without a case of their own are sent as unknown.
        default: return pb::SOURCE_UNKNOWN;
    }
}

pb::VideoCodec to_pb(VideoCodec codec) {
    switch (codec) {
        case VideoCodec::H264: return pb::H264;
        case VideoCodec::AV1: return pb::AV1;
        case VideoCodec::VP9: return pb::VP9;
        case VideoCodec::H265: return pb::H265;
        // VP8 is also the fallback for a codec value not listed above.
        default: return pb::VP8;
    }
}

}  // namespace

// The three ids share one type, so the compiler won't notice them swapped.
pb::FfiRequest publish_track_request(std::uint64_t local_participant, std::uint64_t track, std::uint64_t async_id,
                                     const TrackPublishOptions& options) {
    pb::FfiRequest request;
    auto* req = request.mutable_publish_track();
    req->set_local_participant_handle(local_participant);
    req->set_track_handle(track);
    // This must be the id of a callback already registered with the client, or the answer finds no
    // one waiting.
    req->set_request_async_id(async_id);
    auto* opts = req->mutable_options();
    opts->set_source(to_pb(options.source));
    opts->set_video_codec(to_pb(options.video_codec));
    opts->set_simulcast(options.simulcast);
    opts->mutable_video_encoding()->set_max_bitrate(options.video_encoding.max_bitrate);
    opts->mutable_video_encoding()->set_max_framerate(options.video_encoding.max_framerate);
    opts->set_dtx(options.dtx);
    opts->set_red(options.red);
    opts->set_stream(options.stream);
    opts->set_preconnect_buffer(options.preconnect_buffer);
    return request;
}

}  // namespace tavrin::livekit::ffi
