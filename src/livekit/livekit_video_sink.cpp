/*
 * Passes captured frames to a LiveKit source after checking what the source's interface cannot
 * express.
 */
#include "livekit/livekit_video_sink.h"

#include <limits>
#include <string>

namespace tavrin::livekit {

LiveKitVideoSink::LiveKitVideoSink(std::shared_ptr<VideoSource> source) : source_(std::move(source)) {}

Status LiveKitVideoSink::capture_frame(const capture::VideoFrame& frame) {
    if (!source_) return Error("no video source to take the frame");
    // Screens are captured upright; the source is always told rotation 0.
    if (frame.rotation != 0) return Error("rotated frames are not supported: " + std::to_string(frame.rotation));
    // The capture side counts in unsigned 64 bits and the source in signed; a larger value would
    // turn negative in the cast below.
    if (frame.timestamp_us > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Error("frame time stamp out of range");
    }
    const auto& buffer = frame.buffer;
    // Borrows the frame's planes without copying. U and V share one stride, hence the repeated
    // argument.
    const I420View view{buffer.width(), buffer.height(), buffer.y(),         buffer.u(),
                        buffer.v(),     buffer.stride_y(), buffer.stride_uv(), buffer.stride_uv()};
    return source_->capture_frame(view, static_cast<std::int64_t>(frame.timestamp_us));
}

}  // namespace tavrin::livekit
