/*
 * Converts captured BGRA pixels to I420 and delivers frames to a video sink, with the wall clock
 * used for their timestamps. push_frame() passes on a picture that the capture thread has already
 * converted, or else converts the packed bytes into one of the caller's two reusable buffers.
 * Sizes are checked before libyuv sees the pixels, and failures return as a Status.
 */
#include "capture/frame_conversion.h"

#include <chrono>
#include <climits>
#include <string>

#include <libyuv/convert.h>

namespace tavrin::capture {

std::uint64_t now_us() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(since).count();
    return us > 0 ? static_cast<std::uint64_t>(us) : 0;
}

Status convert_to_i420(const std::uint8_t* bgra, std::size_t row_pitch, I420Buffer& out) {
    // libyuv takes sizes and strides as int, so larger values would be cut by the casts below.
    // Width is held to a quarter of INT_MAX because a row takes four bytes per pixel.
    if (out.width() == 0 || out.height() == 0 || out.width() > INT_MAX / 4 || out.height() > INT_MAX ||
        row_pitch > INT_MAX || row_pitch < std::size_t{out.width()} * 4) {
        return make_error("frame size unsupported: " + std::to_string(out.width()) + "x" +
                          std::to_string(out.height()));
    }
    // libyuv's "ARGB" is B, G, R, A in memory: the captured layout.
    const int rc = libyuv::ARGBToI420(bgra, static_cast<int>(row_pitch), out.y(), static_cast<int>(out.stride_y()),
                                      out.u(), static_cast<int>(out.stride_uv()), out.v(),
                                      static_cast<int>(out.stride_uv()), static_cast<int>(out.width()),
                                      static_cast<int>(out.height()));
    if (rc != 0) return make_error("ARGBToI420 failed: " + std::to_string(rc));
    return {};
}

Status push_frame(VideoSink& sink, const CapturedFrame& frame, I420Pair& pair) {
    // Zero stands for a time that is not known, so the moment of delivery is used instead.
    const std::uint64_t ts = frame.timestamp_us != 0 ? frame.timestamp_us : now_us();
    if (frame.picture) {
        if (frame.picture->width() != frame.width || frame.picture->height() != frame.height) {
            return make_error("picture size mismatch: " + std::to_string(frame.picture->width()) + "x" +
                              std::to_string(frame.picture->height()) + " vs " + std::to_string(frame.width) + "x" +
                              std::to_string(frame.height));
        }
        // No conversion or copy is made here, and the buffer pair is left as it was.
        return sink.capture_frame(VideoFrame{*frame.picture, 0, ts});
    }
    // 64-bit product: 32-bit sides cannot overflow it.
    const std::uint64_t expected = std::uint64_t{frame.width} * frame.height * 4;
    // A 1920x1080 frame must hold exactly 8294400 bytes; a shorter buffer would make the
    // conversion read past its end.
    if (frame.data.size() != expected) {
        return make_error("BGRA buffer size mismatch: " + std::to_string(frame.data.size()) + " vs " +
                          std::to_string(frame.width) + "x" + std::to_string(frame.height) + "*4");
    }
    // A zero side with empty data passes the length check above, so it is refused here, before a
    // buffer is made for it.
    if (frame.width == 0 || frame.height == 0 || frame.width > INT_MAX / 4 || frame.height > INT_MAX) {
        return make_error("frame size unsupported: " + std::to_string(frame.width) + "x" + std::to_string(frame.height));
    }

    // The two buffers alternate, 0, 1, 0, so the picture given to the sink last time is not
    // overwritten by this one. The index moves on even when the conversion then fails.
    const int i = pair.next;
    pair.next = 1 - i;
    auto& slot = pair.buffers[i];
    // Allocates on first use and after a size change; otherwise the slot's memory is reused.
    if (!slot || slot->width() != frame.width || slot->height() != frame.height) slot.emplace(frame.width, frame.height);
    I420Buffer& buf = *slot;

    if (Status converted = convert_to_i420(frame.data.data(), std::size_t{frame.width} * 4, buf); !converted) {
        return converted;
    }
    return sink.capture_frame(VideoFrame{buf, 0, ts});
}

}  // namespace tavrin::capture
