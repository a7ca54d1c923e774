// The bar's placement, its drag and fit limits, and how a show renews the record.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "overlay/bar_rule.h"
#include "overlay/geometry.h"

namespace tavrin::overlay {
namespace {

// Left edge at 1920, right edge at 4480. A bar 360 wide leaves 2200 free, so it can move 1100
// either way from the centre.
constexpr DisplayRect kWide{1920, 0, 2560, 1440};

TEST(BarRule, PlacesTheBarCentredPlusOffsetAndOnTheDisplay) {
    // The geometry lists set, x, y, width, height, bar width and offset. Centred, x is 1920 + 2200
    // / 2 = 3020, and y is always 6 below the display's top. An offset of 9000 is held at 4120,
    // where the bar's right edge meets 4480. A display narrower than the bar puts it at the
    // display's left edge, whatever the offset.
    struct Case {
        const char* name;
        OverlayGeometry geometry;
        WindowRect bar;
    } cases[] = {
        {"centred", {true, 1920, 0, 2560, 1440, 360, 0}, {3020, 6, 360, 26}},
        {"dragged to the right edge", {true, 1920, 0, 2560, 1440, 360, 1100}, {4120, 6, 360, 26}},
        {"offset past the right edge is held", {true, 1920, 0, 2560, 1440, 360, 9000}, {4120, 6, 360, 26}},
        {"offset past the left edge is held", {true, 1920, 0, 2560, 1440, 360, -9000}, {1920, 6, 360, 26}},
        {"odd free space truncates", {true, 0, 0, 2561, 1440, 360, 0}, {1100, 6, 360, 26}},
        {"display left of the primary", {true, -1280, -200, 1280, 1024, 400, 0}, {-840, -194, 400, 26}},
        {"display narrower than the bar", {true, 100, 50, 300, 600, 360, 40}, {100, 56, 360, 26}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bar_rect(c.geometry), c.bar);
    }
}

TEST(BarRule, LimitsTheOffsetToTheDisplay) {
    struct Case {
        const char* name;
        OverlayGeometry geometry;
        // Wider than the stored value, so extreme requests must be limited before they are
        // narrowed. In the last case 4294967175 is free; the centre truncates to 2147483587, which
        // leaves 2147483588 on the right and still fits in 32 bits.
        std::int64_t wanted;
        std::int32_t stored;
    } cases[] = {
        {"far right", {true, 1920, 0, 2560, 1440, 360, 0}, 5000, 1100},
        {"far left", {true, 1920, 0, 2560, 1440, 360, 0}, -5000, -1100},
        {"within", {true, 1920, 0, 2560, 1440, 360, 0}, -77, -77},
        {"narrow display, right", {true, 0, 0, 300, 600, 360, 0}, 5000, 0},
        {"narrow display, left", {true, 0, 0, 300, 600, 360, 0}, -5000, 0},
        {"largest display, far right", {true, 0, 0, 4294967295u, 600, 120, 0},
         std::numeric_limits<std::int64_t>::max() / 2, 2147483588},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(limited_offset(c.geometry, c.wanted), c.stored);
    }
}

TEST(BarRule, FitsTheMeasuredWidthRoundedUpWithinBounds) {
    // Widths round up and stay within 120 to 900, so 120.5 gives 121 and 1000.2 gives 900. NaN
    // takes the lower bound. Bounds must apply before the conversion, as turning 1e300 into an
    // integer is undefined.
    struct Case {
        double measured;
        std::uint32_t width;
    } cases[] = {
        {1000.2, 900}, {50, 120}, {120.5, 121}, {120, 120}, {899.01, 900}, {-3, 120},
        {std::nan(""), 120}, {std::numeric_limits<double>::infinity(), 900}, {1e300, 900},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.measured);
        EXPECT_EQ(fitted_bar_width(c.measured), c.width);
    }
}

TEST(Overlays, CommandsChangeNothingWhileHidden) {
    Overlays overlays;
    EXPECT_FALSE(overlays.drag(300));
    EXPECT_FALSE(overlays.fit(500));
    EXPECT_EQ(overlays.current_offset(), 0);
    EXPECT_EQ(overlays.geometry(), OverlayGeometry{});

    overlays.show_on(kWide);
    overlays.drag(300);
    overlays.hide();
    EXPECT_FALSE(overlays.drag(-300));
    EXPECT_FALSE(overlays.fit(500));
    // Hiding drops the drag of 300 as well; the offset reads 0 again.
    EXPECT_EQ(overlays.current_offset(), 0);
}

TEST(Overlays, DragAndFitStoreTheLimitedValues) {
    Overlays overlays;
    overlays.show_on(kWide);
    auto dragged = overlays.drag(5000);
    ASSERT_TRUE(dragged);
    EXPECT_EQ(dragged->offset, 1100);
    EXPECT_EQ(bar_rect(*dragged).x, 4120);

    // A wider bar keeps its right edge on the display.
    auto fitted = overlays.fit(fitted_bar_width(1000.2));
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->bar_width, 900u);
    // At 900 wide only 1660 is free, so the earlier offset of 1100 is pulled back to 830.
    EXPECT_EQ(fitted->offset, 830);
    EXPECT_EQ(bar_rect(*fitted).x + 900, 1920 + 2560);
    EXPECT_EQ(overlays.current_offset(), 830);
}

TEST(Overlays, ShowingAgainKeepsOrResetsThePlacement) {
    struct Case {
        const char* name;
        bool hide_first;
        DisplayRect next;
        std::uint32_t bar_width;
        std::int32_t offset;
    } cases[] = {
        {"same display keeps the drag", false, kWide, 500, -200},
        {"another display centres", false, {0, 0, 1920, 1080}, 500, 0},
        {"a display of another size centres", false, {1920, 0, 2560, 1080}, 500, 0},
        {"after a hide: 360 wide, centred", true, kWide, 360, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Overlays overlays;
        EXPECT_EQ(overlays.show_on(kWide), (OverlayGeometry{true, 1920, 0, 2560, 1440, 360, 0}));
        overlays.fit(500);
        overlays.drag(-200);
        if (c.hide_first) overlays.hide();
        const OverlayGeometry shown = overlays.show_on(c.next);
        EXPECT_TRUE(shown.set);
        EXPECT_EQ(shown.x, c.next.left);
        EXPECT_EQ(shown.width, c.next.width);
        EXPECT_EQ(shown.bar_width, c.bar_width);
        EXPECT_EQ(shown.offset, c.offset);
        EXPECT_EQ(overlays.geometry(), shown);
    }
}

}  // namespace
}  // namespace tavrin::overlay
