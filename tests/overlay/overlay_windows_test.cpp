// Showing, re-showing and hiding the two overlay windows through the window
// host, the bar's name event, the commands that move and size the bar, and
// the order in which requests take effect.
#include <mutex>
#include <random>

#include <gtest/gtest.h>

#include "lib/async/block_on.h"
#include "support/log_capture.h"
#include "overlay/overlay_windows.h"
#include "burst.h"
#include "recording_host.h"
#include "support/recording_events.h"
#include "support/eventually.h"

namespace tavrin::overlay {
namespace {

using Calls = std::vector<std::string>;

// The display starts at x 1920, so a position that forgot the display's left edge would show up in
// the expected numbers. A bar 360 wide is centred at 1920 + (2560 - 360) / 2 = 3020.
constexpr DisplayRect kWide{1920, 0, 2560, 1440};

// A subject of its own, for a case that sets its host up differently.
struct Own {
    test::RecordingHost host;
    tavrin::test::RecordingEvents sink;
    std::shared_ptr<Overlays> state = std::make_shared<Overlays>();
    // Declared last because it is built from the three members above; it is also destroyed first,
    // while the host and sink it was given still exist.
    OverlayWindows windows{host, sink, state};
};

class OverlayWindowsTest : public ::testing::Test {
protected:
    test::RecordingHost host;
    tavrin::test::RecordingEvents sink;
    // Shared with the windows object, so a test can set the controller's name here and read back
    // the geometry that a show, fit or hide left behind.
    std::shared_ptr<Overlays> overlays = std::make_shared<Overlays>();
    OverlayWindows windows{host, sink, overlays};
};

TEST_F(OverlayWindowsTest, FirstShowBuildsPlacesAndNamesTheController) {
    // The frame is made click-through before it is placed and revealed, and it is complete before
    // the bar is built.
    ASSERT_TRUE(windows.show_overlays(kWide).ok());
    EXPECT_EQ(host.take_calls(), (Calls{
                                     "build overlay-frame",
                                     "click-through overlay-frame",
                                     "place overlay-frame 1920,0 2560x1440",
                                     "reveal overlay-frame",
                                     "build overlay",
                                     "place overlay 3020,6 360x26",
                                     "reveal overlay",
                                 }));
    auto emitted = sink.all();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].target, "overlay");
    EXPECT_EQ(emitted[0].name, "overlay:show");
    // No name was set in this test, so this is the one the state starts with.
    EXPECT_EQ(emitted[0].payload, (shell::json{{"controllerName", "Nauczyciel"}}));
    EXPECT_EQ(overlays->geometry(), (OverlayGeometry{true, 1920, 0, 2560, 1440, 360, 0}));
}

TEST_F(OverlayWindowsTest, WindowsAreBuiltTransparentOnTopAndNeverFocused) {
    ASSERT_TRUE(windows.show_overlays(kWide).ok());
    struct Want {
        const char* label;
        const char* url;
        const char* title;
        int border;
    } wants[] = {
        {"overlay-frame", "overlay-frame.html", "Zadivavo Tavrin — udostępnianie ekranu", 3},
        {"overlay", "overlay.html", "Zadivavo Tavrin — sterowanie aktywne", 0},
    };
    // Must stop the test on a mismatch, since the loop below indexes both entries.
    ASSERT_EQ(host.built.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& s = host.built[i];
        const auto& want = wants[i];
        SCOPED_TRACE(want.label);
        EXPECT_EQ(s.label, want.label);
        EXPECT_EQ(s.url, want.url);
        EXPECT_EQ(s.title, want.title);
        // Both windows are built at the bar's starting size; the frame gets the display's size
        // from the place call that follows its build.
        EXPECT_EQ(s.width, 360);
        EXPECT_EQ(s.height, 26);
        EXPECT_FALSE(s.resizable);
        EXPECT_FALSE(s.decorations);
        EXPECT_TRUE(s.transparent);
        EXPECT_TRUE(s.always_on_top);
        EXPECT_FALSE(s.focus);
        EXPECT_TRUE(s.skip_taskbar);
        EXPECT_FALSE(s.shadow);
        EXPECT_FALSE(s.visible);  // shown once placed
        EXPECT_EQ(s.uncomposited_border, want.border);
    }
}

TEST_F(OverlayWindowsTest, RepublishReusesTheWindowsAndSendsTheNameAgain) {
    // A second show finds both windows present: it places and reveals them again, without another
    // build or click-through call.
    ASSERT_TRUE(windows.show_overlays(kWide).ok());
    // Moves the bar from 3020 to 2520. The second show must put it back there, so the offset has
    // to outlive a republish.
    async::block_on(windows.overlay_drag(-500));
    // Drops the calls of the first show and the drag, leaving the second show's calls alone in the
    // next comparison.
    host.take_calls();
    overlays->set_controller_name("Anna Nowak");

    ASSERT_TRUE(windows.show_overlays(kWide).ok());
    EXPECT_EQ(host.take_calls(), (Calls{
                                     "place overlay-frame 1920,0 2560x1440",
                                     "reveal overlay-frame",
                                     "place overlay 2520,6 360x26",
                                     "reveal overlay",
                                 }));
    auto emitted = sink.all();
    // The sink is not drained between shows, so the second show's event is at index 1.
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[1].target, "overlay");
    EXPECT_EQ(emitted[1].payload, (shell::json{{"controllerName", "Anna Nowak"}}));
}

TEST_F(OverlayWindowsTest, HideClosesTheBarThenTheFrame) {
    ASSERT_TRUE(windows.show_overlays(kWide).ok());
    host.take_calls();
    windows.hide_overlays();
    EXPECT_EQ(host.take_calls(), (Calls{"destroy overlay", "destroy overlay-frame"}));
    EXPECT_FALSE(overlays->geometry().set);

    windows.hide_overlays();  // nothing left to close
    EXPECT_TRUE(host.take_calls().empty());
}

// A zero width or a zero height alone is enough to make the show a no-op. It still reports
// success, and neither the geometry nor the host is touched.
TEST_F(OverlayWindowsTest, AnEmptyDisplayChangesNothing) {
    for (DisplayRect empty : {DisplayRect{0, 0, 0, 1080}, DisplayRect{0, 0, 1920, 0}}) {
        ASSERT_TRUE(windows.show_overlays(empty).ok());
    }
    EXPECT_TRUE(host.take_calls().empty());
    EXPECT_TRUE(sink.all().empty());
    EXPECT_FALSE(overlays->geometry().set);
}

TEST_F(OverlayWindowsTest, ABuilderFailureEndsTheShowWithTheLabel) {
    struct Case {
        const char* failing;
        const char* error;
        Calls calls;
    } cases[] = {
        {"overlay-frame", "overlay window builder (overlay-frame): no display", {"build overlay-frame"}},
        {"overlay",
         "overlay window builder (overlay): no display",
         {"build overlay-frame", "click-through overlay-frame", "place overlay-frame 1920,0 2560x1440",
          "reveal overlay-frame", "build overlay"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing);
        // A fresh subject for each case, so windows and geometry left by the first failure cannot
        // change the calls expected from the second.
        Own own;
        own.host.fail_build = c.failing;
        auto shown = own.windows.show_overlays(kWide);
        ASSERT_FALSE(shown.ok());
        EXPECT_EQ(shown.error().text(), c.error);
        EXPECT_EQ(own.host.take_calls(), c.calls);
        // The name goes out only after the bar is built, so a failure at either window leaves the
        // sink empty.
        EXPECT_TRUE(own.sink.all().empty());
        EXPECT_TRUE(own.state->geometry().set);  // as the show left it
    }
}

TEST_F(OverlayWindowsTest, DragAndFitMoveTheBarOnlyWhileShown) {
    async::block_on(windows.overlay_drag(100));
    // Ignored rather than stored for later: the bar is still 360 wide when it is placed after the
    // show below.
    async::block_on(windows.overlay_fit(500));
    EXPECT_TRUE(host.take_calls().empty());
    EXPECT_EQ(windows.overlay_offset(), 0);

    ASSERT_TRUE(windows.show_overlays(kWide).ok());
    host.take_calls();
    // Clamped so the bar stays on the display: the offset can reach (2560 - 360) / 2 = 1100,
    // giving x = 3020 + 1100 = 4120.
    async::block_on(windows.overlay_drag(5000));
    // 120.5 becomes 121. The centred x is 1920 + (2560 - 121) / 2 = 3139 with integer division,
    // and the kept offset of 1100 gives 4239.
    async::block_on(windows.overlay_fit(120.5));
    async::block_on(windows.overlay_drag(-5000));
    EXPECT_EQ(host.take_calls(), (Calls{
                                     "place overlay 4120,6 360x26",
                                     // narrower: the offset still fits and is kept
                                     "place overlay 4239,6 121x26",
                                     "place overlay 1920,6 121x26",
                                 }));
    // The limit follows the new width: (2560 - 121) / 2 = 1219, so the left end is 3139 - 1219 =
    // 1920, the display's edge.
    EXPECT_EQ(windows.overlay_offset(), -1219);
}

TEST_F(OverlayWindowsTest, TheTaskShowsHidesAndLogsFailures) {
    windows.overlay_sync_task(kWide, true);
    // The event follows the bar's build, so once it has arrived the bar can be checked without
    // another wait.
    ASSERT_TRUE(tavrin::test::eventually([&] { return sink.all().size() == 1; }));
    EXPECT_TRUE(host.window_exists("overlay"));
    windows.overlay_sync_task(kWide, false);
    // Both windows must be gone before the failing show below; with the frame still there it would
    // be reused and no build would fail.
    ASSERT_TRUE(tavrin::test::eventually(
        [&] { return !host.window_exists("overlay") && !host.window_exists("overlay-frame"); }));

    // In place before the request, so the task's log line cannot be missed.
    tavrin::test::LogCapture log;
    host.fail_build = "overlay-frame";
    windows.overlay_sync_task(kWide, true);
    ASSERT_TRUE(tavrin::test::eventually([&] { return log.count("nakładka udostępniania: błąd") == 1; }));
    EXPECT_EQ(log.count("overlay window builder (overlay-frame): no display"), 1u) << log.lines();
}

// The bar's width arrives in page pixels; the window is sized and centred in
// physical ones, so at a scale of 2 it is twice the pill's page width.
TEST_F(OverlayWindowsTest, TheBarIsSizedInPagePixelsTimesTheScale) {
    struct Case {
        int scale;
        Calls calls;
    } cases[] = {
        {1, {"place overlay 3020,6 360x26", "place overlay 3026,6 348x26", "place overlay 4132,6 348x26"}},
        {2, {"place overlay 2840,6 720x52", "place overlay 2852,6 696x52", "place overlay 3784,6 696x52"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        Own own;
        own.host.scale = c.scale;
        ASSERT_TRUE(own.windows.show_overlays(kWide).ok());
        // 347.6 becomes 348 page pixels. At scale 2 that is 696 physical ones, centred at 1920 +
        // (2560 - 696) / 2 = 2852; the 6 pixel gap at the top is not scaled.
        async::block_on(own.windows.overlay_fit(347.6));
        async::block_on(own.windows.overlay_drag(5000));  // to the display's right edge
        Calls placed;
        for (const auto& call : own.host.take_calls()) {
            // The space after the label keeps out the calls for overlay-frame, which shares the
            // prefix.
            if (call.rfind("place overlay ", 0) == 0) placed.push_back(call);
        }
        EXPECT_EQ(placed, c.calls);
        // The stored width stays in page pixels, so it is the same at both scales.
        EXPECT_EQ(own.state->geometry().bar_width, 348u);
    }
}

// Show and hide requests take effect in the order they were made, however
// their tasks reach the main thread: after every burst the last one decides.
TEST_F(OverlayWindowsTest, TheLastRequestOfABurstDecides) {
    // Seeded differently on each run, so the bursts vary between runs and a failing sequence is
    // not repeated by running again.
    std::minstd_rand random(std::random_device{}());
    for (int burst = 0; burst < 300; ++burst) {
        SCOPED_TRACE("burst " + std::to_string(burst));
        // Holds what the last request asked for, or nothing if the tasks did not end. The same
        // windows serve all bursts, so each one starts from the state the previous one left.
        const auto asked = test::request_burst(windows, kWide, random, 7);
        ASSERT_TRUE(asked) << "the requests' tasks did not end";
        const bool last = *asked;
        ASSERT_EQ(host.window_exists("overlay"), last);
        ASSERT_EQ(host.window_exists("overlay-frame"), last);
        // The geometry has to agree with the windows, because drag and fit act on the bar only
        // while it is shown.
        ASSERT_EQ(overlays->geometry().set, last);
    }
}

}  // namespace
}  // namespace tavrin::overlay
