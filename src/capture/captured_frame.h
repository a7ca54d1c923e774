// One captured picture on its way from the capture thread to the frame pump.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrin::capture {

struct CapturedFrame {
    std::vector<std::uint8_t> data;  // BGRA, rows packed at width * 4 bytes
    std::uint64_t timestamp_us = 0;  // wall clock, microseconds since 1970 (0 before)
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

}  // namespace tavrin::capture
