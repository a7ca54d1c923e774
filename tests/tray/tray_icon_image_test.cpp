/*
 * Draws the tray icon in its idle and active colours and checks the raw RGBA bytes. One test pins
 * the shape through pixel counts, the set of alpha values and a few sample points, and another
 * keeps the margins empty. The last compares both colours pixel by pixel, so the shape has to be
 * the same and only the colour may differ.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "tray/tray_icon_image.h"

namespace tavrin::tray {
namespace {

struct Pixel {
    std::uint8_t r, g, b, a;
};

Pixel at(const platform::TrayImage& image, std::uint32_t x, std::uint32_t y) {
    // Rows follow each other without padding, four bytes per pixel: (17, 2) in a 36 wide image
    // starts at byte 4 * (36 * 2 + 17) = 356. There is no bounds check, so x and y must lie inside
    // the image.
    const std::uint8_t* p = &image.rgba[4 * (std::size_t{image.width} * y + x)];
    return {p[0], p[1], p[2], p[3]};
}

TEST(TrayIconImage, IdleImageHasTheDrawnShapes) {
    const auto image = draw_tray_icon(kIdleColour);
    ASSERT_EQ(image.width, 36u);
    ASSERT_EQ(image.height, 36u);
    // 36 * 36 pixels of 4 bytes. The ASSERT stops the test here, because the loops below would
    // read past a shorter buffer.
    ASSERT_EQ(image.rgba.size(), 5184u);

    int visible = 0, opaque = 0;
    std::set<int> alphas;
    for (std::uint32_t y = 0; y < 36; ++y) {
        for (std::uint32_t x = 0; x < 36; ++x) {
            const Pixel p = at(image, x, y);
            if (p.a > 0) ++visible;
            if (p.a == 255) ++opaque;
            if (p.a > 0) alphas.insert(p.a);
        }
    }
    // The exact counts catch a shift in radius or edge smoothing: 432 - 190 leaves 242 partly
    // covered pixels.
    EXPECT_EQ(visible, 432);
    EXPECT_EQ(opaque, 190);
    // These are the ninths of 255 rounded down, from 255 * 1 / 9 = 28 to 255 * 9 / 9 = 255.
    const std::set<int> allowed = {28, 56, 85, 113, 141, 170, 198, 226, 255};
    for (int a : alphas) EXPECT_TRUE(allowed.count(a)) << "alpha " << a;

    // The side of 36 is even, so the middle falls between pixels 17 and 18 and takes four samples.
    struct Case {
        const char* name;
        std::uint32_t x, y;
        int alpha;
    } cases[] = {
        {"centre", 17, 17, 255},          {"centre", 18, 17, 255},
        {"centre", 17, 18, 255},          {"centre", 18, 18, 255},
        {"arc opening", 17, 2, 0},        {"between ring and arc", 25, 17, 0},
        {"bottom of the arc", 17, 33, 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " (" << c.x << ", " << c.y << ")");
        EXPECT_EQ(at(image, c.x, c.y).a, c.alpha);
    }
}

TEST(TrayIconImage, BordersStayTransparent) {
    const auto image = draw_tray_icon(kIdleColour);
    for (std::uint32_t i = 0; i < 36; ++i) {
        // The margins are uneven: row 3 is still empty at the top, while at the bottom the arc
        // reaches row 33.
        for (std::uint32_t row : {0u, 1u, 2u, 3u, 34u, 35u}) EXPECT_EQ(at(image, i, row).a, 0) << i << "," << row;
        for (std::uint32_t col : {0u, 1u, 34u, 35u}) EXPECT_EQ(at(image, col, i).a, 0) << col << "," << i;
    }
}

TEST(TrayIconImage, ActiveImageIsRedWhereTheIdleOneIsDrawn) {
    const auto idle = draw_tray_icon(kIdleColour);
    const auto active = draw_tray_icon(kActiveColour);
    ASSERT_EQ(active.rgba.size(), idle.rgba.size());
    for (std::uint32_t y = 0; y < 36; ++y) {
        for (std::uint32_t x = 0; x < 36; ++x) {
            const Pixel i = at(idle, x, y), a = at(active, x, y);
            ASSERT_EQ(a.a, i.a) << x << "," << y;
            if (a.a > 0) {
                EXPECT_EQ(a.r, 220);
                EXPECT_EQ(a.g, 38);
                EXPECT_EQ(a.b, 38);
                // The channels are promoted to int and cannot be negative, so a sum of 0 means
                // that each one is 0.
                EXPECT_EQ(i.r + i.g + i.b, 0);
            } else {
                EXPECT_EQ(a.r + a.g + a.b, 0) << "an empty pixel stays transparent black";
            }
        }
    }
}

}  // namespace
}  // namespace tavrin::tray
