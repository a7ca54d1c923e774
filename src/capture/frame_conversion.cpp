#include "capture/frame_conversion.h"

#include <chrono>
#include <climits>
#include <string>

#include <libyuv/convert.h>

namespace tavrin::capture {

I420Buffer::I420Buffer(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), data_(size_y() + 2 * size_uv()) {}

std::uint64_t now_us() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

Status push_frame(VideoSink& sink, const CapturedFrame& frame, I420Pair& pair) {
    // 64-bit product: 32-bit sides cannot overflow it.
    const std::uint64_t expected = std::uint64_t{frame.width} * frame.height * 4;
    if (frame.data.size() != expected) {
        return make_error("BGRA buffer size mismatch: " + std::to_string(frame.data.size()) + " vs " +
                          std::to_string(frame.width) + "x" + std::to_string(frame.height) + "*4");
    }
    if (frame.width == 0 || frame.height == 0 || frame.width > INT_MAX / 4 || frame.height > INT_MAX) {
        return make_error("frame size unsupported: " + std::to_string(frame.width) + "x" + std::to_string(frame.height));
    }

    const int i = pair.next;
    pair.next = 1 - i;
    auto& slot = pair.buffers[i];
    if (!slot || slot->width() != frame.width || slot->height() != frame.height) slot.emplace(frame.width, frame.height);
    I420Buffer& buf = *slot;

    // libyuv's "ARGB" is B, G, R, A in memory: the captured layout.
    const int rc = libyuv::ARGBToI420(frame.data.data(), static_cast<int>(frame.width * 4), buf.y(),
                                      static_cast<int>(buf.stride_y()), buf.u(), static_cast<int>(buf.stride_uv()),
                                      buf.v(), static_cast<int>(buf.stride_uv()), static_cast<int>(frame.width),
                                      static_cast<int>(frame.height));
    if (rc != 0) return make_error("ARGBToI420 failed: " + std::to_string(rc));

    const std::uint64_t ts = frame.timestamp_us != 0 ? frame.timestamp_us : now_us();
    return sink.capture_frame(VideoFrame{buf, 0, ts});
}

}  // namespace tavrin::capture
