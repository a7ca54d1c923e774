// The X11 backends against the runner's Xvfb: two monitors side by side, a
// known pattern on the right one, captured through the real capturer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "capture/desktop_capturer.h"
#include "capture/display.h"
#include "capture/frame_conversion.h"
#include "lib/async/block_on.h"
#include "lib/core/utf8.h"
#include "platform/linux/x11_monitor_rect.h"
#include "platform/linux/x11_root_grabber.h"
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

struct Yuv {
    int y, u, v;
    bool operator==(const Yuv&) const = default;
};

// Y, U, V at pixel (x, y) of a captured frame's picture.
Yuv yuv_at(const CapturedFrame& f, std::uint32_t x, std::uint32_t y) {
    const I420Buffer& p = *f.picture;
    const std::size_t c = std::size_t{y / 2} * p.stride_uv() + x / 2;
    return {p.y()[std::size_t{y} * p.stride_y() + x], p.u()[c], p.v()[c]};
}

// What a screen of one colour (0xRRGGBB) converts to.
Yuv yuv_of(unsigned long rgb) {
    CapturedFrame solid;
    solid.width = solid.height = 2;
    for (int i = 0; i < 4; ++i) {
        solid.data.insert(solid.data.end(), {static_cast<std::uint8_t>(rgb), static_cast<std::uint8_t>(rgb >> 8),
                                             static_cast<std::uint8_t>(rgb >> 16), 0});
    }
    testing::RecordingSink sink;
    I420Pair pair;
    EXPECT_TRUE(push_frame(sink, solid, pair));
    const auto seen = sink.frames().at(0);
    return {seen.y[0], seen.u[0], seen.v[0]};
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
        ASSERT_TRUE(frame->picture);
        const std::uint32_t w = frame->width, h = frame->height;
        const std::pair<std::uint32_t, std::uint32_t> probes[4] = {{w / 4, h / 4}, {3 * w / 4, h / 4},
                                                                   {w / 4, 3 * h / 4}, {3 * w / 4, 3 * h / 4}};
        for (int q = 0; q < 4; ++q) {
            SCOPED_TRACE(q);
            if (c.pattern) {
                EXPECT_EQ(yuv_at(*frame, probes[q].first, probes[q].second), yuv_of(kColours[q]));
            } else {
                EXPECT_NE(yuv_at(*frame, probes[q].first, probes[q].second), yuv_of(kColours[q]));
            }
        }
        if (c.pattern) {
            // The frame goes to the sink as the pump would hand it over.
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

// Frames until one satisfies `done` (a bounded number: the capture runs at 60 fps).
template <class Pred>
Result<CapturedFrame> frame_where(DesktopCapturer& capturer, Pred done) {
    Result<CapturedFrame> frame = make_error("no frame satisfied the check");
    for (int i = 0; i < 120; ++i) {
        frame = async::block_on(capturer.next_frame());
        if (!frame || done(*frame)) return frame;
    }
    return make_error("no frame satisfied the check");
}

TEST_F(X11CaptureTest, FollowsMonitorsThatSwapPlacesWithoutAResize) {
    std::shared_ptr<platform::Displays> displays = platform::Displays::create().value();
    auto selected = std::make_shared<SelectedDisplay>();  // 0: the primary, the right one with the pattern
    DesktopCapturer capturer(displays, platform::ScreenCaptureLibrary::create().value(), selected,
                             std::make_shared<diag::PipelineStats>());
    ASSERT_TRUE(async::block_on(capturer.start(60)));
    auto before = async::block_on(capturer.next_frame());
    ASSERT_TRUE(before);
    const std::uint32_t w = before->width, h = before->height;
    ASSERT_EQ(yuv_at(*before, w / 4, h / 4), yuv_of(kColours[0]));

    // One xrandr run: the monitors never vanish between two frames' looks.
    const std::string left = std::to_string(half_), right = std::to_string(root_w_ - half_);
    const std::string height = std::to_string(root_h_);
    ASSERT_EQ(sh("xrandr --delmonitor TAVRIGHT --delmonitor TAVLEFT --setmonitor '*TAVRIGHT' " + right + "/254x" +
                 height + "/286+0+0 none --setmonitor TAVLEFT " + left + "/254x" + height + "/286+" + right +
                 "+0 screen"), 0);
    ASSERT_EQ(DisplayWidth(dpy_, DefaultScreen(dpy_)), root_w_) << "the root keeps its size";

    // The pattern stays on the right half of the screen; the captured
    // monitor is now the left half, which shows none of it.
    auto after = frame_where(capturer, [&](const CapturedFrame& f) {
        return yuv_at(f, w / 4, h / 4) != yuv_of(kColours[0]);
    });
    ASSERT_TRUE(after) << after.error().text();
    for (int q = 0; q < 4; ++q) {
        EXPECT_NE(yuv_at(*after, (q % 2 ? 3 : 1) * w / 4, (q / 2 ? 3 : 1) * h / 4), yuv_of(kColours[q]));
    }
    async::block_on(capturer.stop());
}

TEST_F(X11CaptureTest, UnchangedScreenRepeatsThePictureAndAChangeIsSeen) {
    std::shared_ptr<platform::Displays> displays = platform::Displays::create().value();
    auto selected = std::make_shared<SelectedDisplay>();
    auto stats = std::make_shared<diag::PipelineStats>();
    DesktopCapturer capturer(displays, platform::ScreenCaptureLibrary::create().value(), selected, stats);
    ASSERT_TRUE(async::block_on(capturer.start(60)));
    // The first frames may still see the pattern being drawn; then the screen is quiet.
    auto settled = frame_where(capturer, [prev = std::shared_ptr<const I420Buffer>()](const CapturedFrame& f) mutable {
        const bool same = f.picture == prev;
        prev = f.picture;
        return same;
    });
    ASSERT_TRUE(settled) << "a quiet screen repeats its picture";
    const auto quiet = settled->picture;
    for (int i = 0; i < 3; ++i) {
        auto again = async::block_on(capturer.next_frame());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->picture, quiet);
        EXPECT_GT(again->timestamp_us, settled->timestamp_us) << "each repeat is a new frame in time";
    }

    // Drawing on the other monitor damages the screen but not the captured
    // area: the capture looks and keeps its picture.
    const std::uint32_t w = settled->width, h = settled->height;
    const auto show_window = [&](int x, unsigned long rgb) {
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.background_pixel = rgb;
        Window win = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, 0, w / 2, h / 2, 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
        XMapRaised(dpy_, win);
        // Two round trips: the server has flushed the damage to the capture's
        // connection before the second answer is even made.
        XSync(dpy_, False);
        XSync(dpy_, False);
    };
    show_window(0, 0x00FFFF);
    auto elsewhere = async::block_on(capturer.next_frame());
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->picture, quiet);

    // A window drawn over the top-left quadrant is in the very next frame.
    show_window(half_, 0xFFFF00);
    auto changed = async::block_on(capturer.next_frame());
    ASSERT_TRUE(changed) << changed.error().text();
    EXPECT_EQ(yuv_at(*changed, w / 4, h / 4), yuv_of(0xFFFF00));
    EXPECT_NE(changed->picture, quiet);
    EXPECT_EQ(yuv_at(*changed, 3 * w / 4, 3 * h / 4), yuv_of(kColours[3])) << "the rest is as it was";
    async::block_on(capturer.stop());
}

// The image request carries its own error: a rectangle reaching past the
// screen fails with the X error as its cause, and the next grab is clean.
TEST_F(X11CaptureTest, GrabPastTheScreenFailsWithTheXErrorAndLeavesNoTrace) {
    platform::x11::RootGrabber grabber(dpy_, 64, 64);
    auto past = grabber.grab(root_w_ - 32, 0);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().text().rfind("XShmGetImage failed: BadMatch", 0), 0u) << past.error().text();
    auto inside = grabber.grab(half_, 0);
    ASSERT_TRUE(inside) << inside.error().text();
    const auto* pixel = reinterpret_cast<const std::uint8_t*>((*inside)->data);
    EXPECT_EQ(pixel[2], 0xFF) << "the red quadrant";
    EXPECT_EQ(pixel[1], 0x00);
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

// The server keeps a monitor's name as the bytes a client gave it; the
// program sees valid UTF-8 and still finds the monitor by that name.
TEST_F(X11CaptureTest, AMonitorNameThatIsNotUtf8IsRepairedWhereItEntersAndStillFound) {
    const std::string raw = "\xFFTAV\xF0\x9F\x98";
    struct Removal {
        std::string name;
        ~Removal() { sh("xrandr --delmonitor '" + name + "'"); }
    } removal{raw};
    ASSERT_EQ(sh("xrandr --setmonitor '" + raw + "' 320/254x200/286+10+20 none"), 0);
    auto displays = platform::Displays::create().value();
    auto monitors = displays->monitors();
    ASSERT_TRUE(monitors) << monitors.error().text();
    const std::string repaired = "\xEF\xBF\xBDTAV\xEF\xBF\xBD";
    const platform::MonitorRecord* found = nullptr;
    for (const auto& m : *monitors) {
        EXPECT_TRUE(is_valid_utf8(m.handle.device)) << m.handle.device;
        if (m.friendly_name) {
            EXPECT_TRUE(is_valid_utf8(*m.friendly_name));
        }
        if (m.handle.device == repaired) found = &m;
    }
    ASSERT_NE(found, nullptr) << "one U+FFFD per ill-formed part";
    EXPECT_EQ(found->x, 10);
    EXPECT_EQ(found->width, 320);
    const auto mode = displays->current_mode(found->handle);
    EXPECT_EQ(mode.width, std::optional<std::uint32_t>(320));
    EXPECT_EQ(mode.height, std::optional<std::uint32_t>(200));
    // The capture looks the monitor up by the same name.
    EXPECT_EQ(platform::x11::current_rect(dpy_, found->handle), (platform::x11::Rect{10, 20, 320, 200}));
}

}  // namespace
}  // namespace tavrin::capture
