/*
 * Renders the icon by testing sample points against a shape described on a 32-unit grid.
 * draw_default_icon walks the pixels, coverage counts the samples that fall inside, and their
 * share becomes the alpha, which smooths the edges.
 */
#include "shell/default_icon.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin::shell {
namespace {

// Fraction of a pixel covered by the shape, from 4x4 samples.
template <class Inside>
double coverage(int px, int py, Inside inside) {
    int hits = 0;
    for (int sy = 0; sy < 4; ++sy) {
        for (int sx = 0; sx < 4; ++sx) {
            // Samples sit at 1/8, 3/8, 5/8 and 7/8 of the pixel, symmetric about its middle.
            if (inside(px + (sx + 0.5) / 4.0, py + (sy + 0.5) / 4.0)) ++hits;
        }
    }
    return hits / 16.0;
}

}  // namespace

std::vector<std::uint8_t> draw_default_icon(int size) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(size) * size * 4, 0);
    const double c = size / 2.0;
    const double unit = size / 32.0;
    auto shape = [&](double x, double y) {
        const double dx = x - c, dy = y - c;
        // Dividing by unit keeps the radii below valid at other sizes: at 64, unit is 2 and 20
        // pixels count as 10.
        const double r = std::hypot(dx, dy) / unit;
        if (r <= 4.5) return true;                     // dot
        if (r >= 8.0 && r <= 10.5) return true;        // ring
        if (r >= 13.0 && r <= 15.0) {                  // outer arc: open at the lower right
            double angle = std::atan2(dy, dx) * 180.0 / std::numbers::pi;  // 0 = right, 90 = down
            return !(angle > 10.0 && angle < 80.0);
        }
        return false;
    };
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double a = coverage(x, y, shape);
            if (a <= 0.0) continue;
            auto* p = &rgba[(static_cast<std::size_t>(y) * size + x) * 4];
            p[0] = 0x9b;  // light green
            p[1] = 0xe8;
            p[2] = 0x9b;
            // Eight hits of 16 give 127.5, stored as 128.
            p[3] = static_cast<std::uint8_t>(std::clamp(std::lround(a * 255.0), 0L, 255L));
        }
    }
    return rgba;
}

}  // namespace tavrin::shell
