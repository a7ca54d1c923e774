// The three video quality levels the controller can ask for.
#pragma once

#include <cstdint>
#include <string_view>

namespace tavrin::room {

// Index into the presets: 0 smooth, 1 balanced (the start value), 2 sharp.
using QualityLevel = std::uint8_t;

inline constexpr QualityLevel kDefaultQuality = 1;

struct QualityPreset {
    std::uint32_t pump_fps;       // frames per second fed to the track
    std::uint32_t max_bitrate;    // bit/s of the encoding
    double max_framerate;         // of the encoding
};

// "smooth" 0, "sharp" 2, any other text (exact, case-sensitive) 1.
QualityLevel quality_from_text(std::string_view level);

// The preset of a level; levels above 2 read as 2.
const QualityPreset& quality_preset(QualityLevel level);

}  // namespace tavrin::room
