// BGRA frames to I420 pictures, and the sink that takes the pictures (the
// room's native video source, or a test's recorder).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "capture/captured_frame.h"
#include "lib/core/result.h"

namespace tavrin::capture {

// One I420 picture in one allocation: Y (stride width), then U and V (stride
// (width + 1) / 2, (height + 1) / 2 rows each).
class I420Buffer {
public:
    I420Buffer(std::uint32_t width, std::uint32_t height);

    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }
    std::uint32_t stride_y() const { return width_; }
    std::uint32_t stride_uv() const { return (width_ + 1) / 2; }
    std::uint32_t chroma_height() const { return (height_ + 1) / 2; }
    std::size_t size_y() const { return std::size_t{stride_y()} * height_; }
    std::size_t size_uv() const { return std::size_t{stride_uv()} * chroma_height(); }

    std::uint8_t* y() { return data_.data(); }
    std::uint8_t* u() { return data_.data() + size_y(); }
    std::uint8_t* v() { return data_.data() + size_y() + size_uv(); }
    const std::uint8_t* y() const { return data_.data(); }
    const std::uint8_t* u() const { return data_.data() + size_y(); }
    const std::uint8_t* v() const { return data_.data() + size_y() + size_uv(); }

private:
    std::uint32_t width_;
    std::uint32_t height_;
    std::vector<std::uint8_t> data_;
};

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
// the sink with the frame's time stamp (now when it is 0).
Status push_frame(VideoSink& sink, const CapturedFrame& frame, I420Pair& pair);

// Wall clock in microseconds since 1970; 0 before.
std::uint64_t now_us();

}  // namespace tavrin::capture
