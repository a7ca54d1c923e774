// The X11 backends against the runner's Xvfb: two monitors side by side, a
// known pattern on the right one, captured through the real capturer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "capture/desktop_capturer.h"
#include "capture/display.h"
#include "capture/frame_conversion.h"
#include "lib/async/block_on.h"
#include "test_doubles.h"

#include <X11/Xlib.h>

namespace tavrin::capture {
namespace {

constexpr unsigned long kColours[4] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};  // quadrants, reading order

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

class X11CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (DISPLAY unset)";
        dpy_ = XOpenDisplay(nullptr);
        ASSERT_NE(dpy_, nullptr);
        root_w_ = DisplayWidth(dpy_, DefaultScreen(dpy_));
        root_h_ = DisplayHeight(dpy_, DefaultScreen(dpy_));
        half_ = root_w_ / 2;
        // Monitors added here are removed in TearDown; the output goes to the left one.
        ASSERT_EQ(sh("xrandr --setmonitor TAVLEFT " + std::to_string(half_) + "/254x" + std::to_string(root_h_) +
                     "/286+0+0 screen"), 0);
        added_ = true;
        ASSERT_EQ(sh("xrandr --setmonitor '*TAVRIGHT' " + std::to_string(root_w_ - half_) + "/254x" +
                     std::to_string(root_h_) + "/286+" + std::to_string(half_) + "+0 none"), 0);
        draw_pattern();
    }

    void TearDown() override {
        if (added_) {
            sh("xrandr --delmonitor TAVRIGHT");
            sh("xrandr --delmonitor TAVLEFT");
        }
        if (dpy_) XCloseDisplay(dpy_);
    }

    // Four coloured quadrants covering the right monitor.
    void draw_pattern() {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        const int w = root_w_ - half_, h = root_h_;
        for (int q = 0; q < 4; ++q) {
            attrs.background_pixel = kColours[q];
            Window win = XCreateWindow(dpy_, DefaultRootWindow(dpy_), half_ + (q % 2) * (w / 2), (q / 2) * (h / 2),
                                       w / 2 + (q % 2) * (w % 2), h / 2 + (q / 2) * (h % 2), 0, CopyFromParent,
                                       InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
            XMapRaised(dpy_, win);
        }
        XSync(dpy_, False);
    }

    Display* dpy_ = nullptr;
    int root_w_ = 0, root_h_ = 0, half_ = 0;
    bool added_ = false;
};

// B, G, R of pixel (x, y) of a packed BGRA frame as 0xRRGGBB.
unsigned long pixel(const CapturedFrame& f, std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = f.data.data() + (std::size_t{y} * f.width + x) * 4;
    return (static_cast<unsigned long>(p[2]) << 16) | (static_cast<unsigned long>(p[1]) << 8) | p[0];
}

TEST_F(X11CaptureTest, ListsBothMonitorsAndCapturesThePatternOfTheChosenOne) {
    std::shared_ptr<platform::Displays> displays = platform::Displays::create().value();
    auto stats = std::make_shared<diag::PipelineStats>();
    auto listed = list_displays(*displays);
    // RandR lists the primary monitor first; numbers follow the listing.
    ASSERT_EQ(listed.size(), 2u);
    const DisplayInfo right{"Ekran 1", half_, 0, static_cast<std::uint32_t>(root_w_ - half_),
                            static_cast<std::uint32_t>(root_h_), 1, true};
    const DisplayInfo left{"Ekran 2", 0, 0, static_cast<std::uint32_t>(half_), static_cast<std::uint32_t>(root_h_), 2, false};
    EXPECT_EQ(listed[0], right);
    EXPECT_EQ(listed[1], left);
    EXPECT_EQ(resolve_display(listed, std::nullopt), right);

    // Capture the right one by number; then the left one, which is empty.
    struct Case {
        std::uint32_t choice;
        DisplayInfo expect;
        bool pattern;
    } cases[] = {{1, right, true}, {2, left, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        auto selected = std::make_shared<SelectedDisplay>();
        selected->index = c.choice;
        DesktopCapturer capturer(displays, platform::ScreenCaptureLibrary::create().value(), selected, stats);
        ASSERT_TRUE(async::block_on(capturer.start(24)));
        EXPECT_EQ(capturer.display_info(), c.expect);
        auto frame = async::block_on(capturer.next_frame());
        ASSERT_TRUE(frame) << frame.error().text();
        ASSERT_EQ(frame->width, c.expect.width);
        ASSERT_EQ(frame->height, c.expect.height);
        ASSERT_EQ(frame->data.size(), std::size_t{frame->width} * frame->height * 4);
        const std::uint32_t w = frame->width, h = frame->height;
        const std::pair<std::uint32_t, std::uint32_t> probes[4] = {{w / 4, h / 4}, {3 * w / 4, h / 4},
                                                                   {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
        for (int q = 0; q < 4; ++q) {
            SCOPED_TRACE(q);
            if (c.pattern) {
                EXPECT_EQ(pixel(*frame, probes[q].first, probes[q].second), kColours[q]);
            } else {
                EXPECT_NE(pixel(*frame, probes[q].first, probes[q].second), kColours[q]);
            }
        }
        if (c.pattern) {
            // The frame converts as the pump would hand it over.
            testing::RecordingSink sink;
            I420Pair pair;
            ASSERT_TRUE(push_frame(sink, *frame, pair));
            const auto seen = sink.frames().at(0);
            EXPECT_NEAR(seen.y[std::size_t{h / 4} * w + w / 4], 82, 1);  // red
        }
        async::block_on(capturer.stop());
        auto after = async::block_on(capturer.next_frame());
        EXPECT_EQ(after.error().text(), "capturer not started");
    }
}

TEST_F(X11CaptureTest, RemovedMonitorEndsTheCapture) {
    std::shared_ptr<platform::Displays> displays = platform::Displays::create().value();
    auto selected = std::make_shared<SelectedDisplay>();  // 0: the primary, the right one
    DesktopCapturer capturer(displays, platform::ScreenCaptureLibrary::create().value(), selected,
                             std::make_shared<diag::PipelineStats>());
    ASSERT_TRUE(async::block_on(capturer.start(60)));
    ASSERT_EQ(capturer.display_info().x, half_);
    ASSERT_TRUE(async::block_on(capturer.next_frame()));
    ASSERT_EQ(sh("xrandr --delmonitor TAVRIGHT"), 0);
    // Frames still buffered may come first; then the channel reports its end.
    Result<CapturedFrame> next = CapturedFrame{};
    for (int i = 0; i < 10 && next; ++i) next = async::block_on(capturer.next_frame());
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().text(), "frame channel closed");
    async::block_on(capturer.stop());
}

}  // namespace
}  // namespace tavrin::capture
