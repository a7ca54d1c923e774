/*
 * Draws the tray image pixel by pixel from a shape given as distances and angles around the
 * centre. draw_tray_icon places nine samples in each pixel, hits decides whether one lies on the
 * dot, ring or arc, and the share of hits becomes the alpha. The colour itself is written at full
 * strength.
 */
#include "tray/tray_icon_image.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace tavrin::tray {
namespace {

// Single precision throughout, with these exact values: one step below 2.7
// and 0.975, and the arc's opening at 0.335π..0.665π.
constexpr float kDotRadius = std::bit_cast<float>(0x402CCCCCu);
constexpr float kRingHalfWidth = std::bit_cast<float>(0x3F799999u);
constexpr float kRingRadius = 9.0f;
constexpr float kArcRadius = 15.0f;
constexpr float kArcHalfWidth = 1.125f;
constexpr float kOpeningFrom = std::bit_cast<float>(0x3F86B624u);
constexpr float kOpeningTo = std::bit_cast<float>(0x4005B4C8u);
constexpr float kFullTurn = 6.2831855f;
// Half of kTrayIconSize; the two have to change together or the shape moves off centre.
constexpr float kCentre = 18.0f;
// The sample spacing (3.0f) and the divisor (9.0f) below are written out for this value and must
// follow it.
constexpr int kSamples = 3;

bool hits(float dx, float dy) {
    const float r = std::sqrt(dx * dx + dy * dy);
    if (r <= kDotRadius) return true;
    // A band around the radius: the ring covers about 8.025 to 9.975, and the arc below 13.875 to
    // 16.125.
    if (std::fabs(r - kRingRadius) <= kRingHalfWidth) return true;
    if (std::fabs(r - kArcRadius) <= kArcHalfWidth) {
        // Image rows grow downwards, so dy is negated to make the top 90 degrees; the opening runs
        // from about 60 to 120.
        float angle = std::atan2(-dy, dx);  // counter-clockwise from the right
        if (angle < 0.0f) angle += kFullTurn;
        return !(angle > kOpeningFrom && angle < kOpeningTo);
    }
    return false;
}

}  // namespace

platform::TrayImage draw_tray_icon(Rgb colour) {
    platform::TrayImage image;
    image.width = kTrayIconSize;
    image.height = kTrayIconSize;
    image.rgba.assign(std::size_t{kTrayIconSize} * kTrayIconSize * 4, 0);
    for (std::uint32_t y = 0; y < kTrayIconSize; ++y) {
        for (std::uint32_t x = 0; x < kTrayIconSize; ++x) {
            int count = 0;
            for (int j = 0; j < kSamples; ++j) {
                for (int i = 0; i < kSamples; ++i) {
                    const float dy = (static_cast<float>(j) + 0.5f) / 3.0f + static_cast<float>(y) - kCentre;
                    const float dx = (static_cast<float>(i) + 0.5f) / 3.0f + static_cast<float>(x) - kCentre;
                    if (hits(dx, dy)) ++count;
                }
            }
            const float coverage = static_cast<float>(count) / 9.0f;
            if (coverage <= 0.0f) continue;
            std::uint8_t* pixel = &image.rgba[4 * (std::size_t{kTrayIconSize} * y + x)];
            pixel[0] = colour.red;
            pixel[1] = colour.green;
            pixel[2] = colour.blue;
            // The cast truncates: five hits of nine give 141.67, stored as 141.
            pixel[3] = static_cast<std::uint8_t>(std::clamp(coverage * 255.0f, 0.0f, 255.0f));
        }
    }
    return image;
}

}  // namespace tavrin::tray
