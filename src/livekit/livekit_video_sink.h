// The frame pump's sink over a LiveKit video source: the pump stays free of
// the SDK, and the source never sees the capture side's types.
#pragma once

#include <memory>

#include "capture/frame_conversion.h"
#include "lib/core/result.h"
#include "livekit/room.h"

namespace tavrin::livekit {

class LiveKitVideoSink final : public capture::VideoSink {
public:
    explicit LiveKitVideoSink(std::shared_ptr<VideoSource> source);

    // Hands the picture over as it is (the source copies it); fails on a
    // rotated picture or a time stamp the source cannot carry.
    Status capture_frame(const capture::VideoFrame& frame) override;

    const std::shared_ptr<VideoSource>& source() const { return source_; }

private:
    std::shared_ptr<VideoSource> source_;
};

}  // namespace tavrin::livekit
