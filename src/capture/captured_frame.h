// One captured picture on its way from the capture thread to the frame pump.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture/i420_buffer.h"

namespace tavrin::capture {

struct CapturedFrame {
    std::vector<std::uint8_t> data;  // BGRA, rows packed at width * 4 bytes; empty when `picture` is set
    std::uint64_t timestamp_us = 0;  // wall clock, microseconds since 1970 (0 before)
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // The same pixels already in I420, converted on the capture thread straight
    // from the captured image; never written again while anyone holds it.
    std::shared_ptr<const I420Buffer> picture;
};

}  // namespace tavrin::capture
