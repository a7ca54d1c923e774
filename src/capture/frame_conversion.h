// BGRA frames to I420 pictures, and the sink that takes the pictures (the
// room's native video source, or a test's recorder).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/captured_frame.h"
#include "capture/i420_buffer.h"
#include "lib/core/result.h"

namespace tavrin::capture {

struct VideoFrame {
    const I420Buffer& buffer;
    int rotation = 0;
    std::uint64_t timestamp_us = 0;
};

// Takes pictures for a published video track. The buffer stays untouched
// until the call after the next one returns.
class VideoSink {
public:
    virtual ~VideoSink() = default;
    virtual Status capture_frame(const VideoFrame& frame) = 0;
};

// Two buffers used in turn, so the one just handed over is not overwritten by
// the very next frame. Allocated on first use and when the size changes.
struct I420Pair {
    std::optional<I420Buffer> buffers[2];
    int next = 0;
};

// Checks the BGRA size, converts into the pair's next buffer and hands it to
// the sink with the frame's time stamp (now when it is 0). A frame that
// carries its picture already goes to the sink as it is.
Status push_frame(VideoSink& sink, const CapturedFrame& frame, I420Pair& pair);

// Converts BGRA rows `row_pitch` bytes apart (at least width * 4) into `out`,
// whose size is the picture's.
Status convert_to_i420(const std::uint8_t* bgra, std::size_t row_pitch, I420Buffer& out);

// Wall clock in microseconds since 1970; 0 before.
std::uint64_t now_us();

}  // namespace tavrin::capture
