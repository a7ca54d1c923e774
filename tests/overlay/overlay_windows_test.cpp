// Showing, re-showing and hiding the two overlay windows through the window
// host, the bar's name event, and the commands that move the bar.
#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "overlay/overlay_windows.h"
#include "recording_host.h"
#include "support/eventually.h"

namespace tavrin::overlay {
namespace {

using Calls = std::vector<std::string>;
// The left edge is at 1920 rather than 0, so a placement that forgets the display's own origin
// fails. A centred bar of width 360 lands at x = 1920 + (2560 - 360) / 2 = 3020.
constexpr DisplayRect kWide{1920, 0, 2560, 1440};

// Members are initialised in the order declared, so the host, the sink and the shared state must
// stay above the windows built from them. The tests keep their own pointer to the state to read
// the geometry and to set the controller's name.
class OverlayWindowsTest : public ::testing::Test {
protected:
    test::RecordingHost host;
    test::RecordingSink sink;
    std::shared_ptr<Overlays> overlays = std::make_shared<Overlays>();
    OverlayWindows windows{host, sink, overlays};
};

// The order of calls is part of the check: each window is placed before it is revealed, and the
// frame lets clicks through before it can be seen.
TEST_F(OverlayWindowsTest, FirstShowBuildsPlacesAndNamesTheController) {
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
    auto emitted = sink.emitted();
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].target, "overlay");
    EXPECT_EQ(emitted[0].event, "overlay:show");
    // No name was set in the shared state, so this is the fallback name.
    EXPECT_EQ(emitted[0].payload, (shell::json{{"controllerName", "Nauczyciel"}}));
    // The shown flag, the display's rectangle, then the bar's width of 360 and its offset of 0
    // from the centre.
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
    ASSERT_EQ(host.built.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const auto& s = host.built[i];
        const auto& want = wants[i];
        SCOPED_TRACE(want.label);
        EXPECT_EQ(s.label, want.label);
        EXPECT_EQ(s.url, want.url);
        EXPECT_EQ(s.title, want.title);
        EXPECT_EQ(s.width, 360);
        // Both windows are built at the bar's size; the frame gets the display's size only when it
        // is placed.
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

// A second show neither builds nor sets click-through again, and it keeps the dragged offset: 3020
// - 500 = 2520.
TEST_F(OverlayWindowsTest, RepublishReusesTheWindowsAndSendsTheNameAgain) {
    ASSERT_TRUE(windows.show_overlays(kWide).ok());
    windows.overlay_drag(-500);
    // Discards the calls of the first show and the drag, so the list below holds the second show
    // alone.
    host.take_calls();
    overlays->set_controller_name("Anna Nowak");

    ASSERT_TRUE(windows.show_overlays(kWide).ok());
    EXPECT_EQ(host.take_calls(), (Calls{
                                     "place overlay-frame 1920,0 2560x1440",
                                     "reveal overlay-frame",
                                     "place overlay 2520,6 360x26",
                                     "reveal overlay",
                                 }));
    // Unlike take_calls, emitted does not clear its list, so the first show's event is still at
    // index 0.
    auto emitted = sink.emitted();
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[1].target, "overlay");
    EXPECT_EQ(emitted[1].payload, (shell::json{{"controllerName", "Anna Nowak"}}));
}

TEST_F(OverlayWindowsTest, HideClosesTheBarThenTheFrame) {
    ASSERT_TRUE(windows.show_overlays(kWide).ok());
    host.take_calls();
    windows.hide_overlays();
    EXPECT_EQ(host.take_calls(), (Calls{"close overlay", "close overlay-frame"}));
    // Hiding also clears the shown flag in the shared state.
    EXPECT_FALSE(overlays->geometry().set);

    windows.hide_overlays();  // nothing left to close
    // The host records a close even if the window is missing, so an empty list means that no close
    // was attempted.
    EXPECT_TRUE(host.take_calls().empty());
}

// A display with no width or no height is not an error: the show returns ok, but builds nothing,
// sends nothing and leaves the geometry unset.
TEST_F(OverlayWindowsTest, AnEmptyDisplayChangesNothing) {
    for (DisplayRect empty : {DisplayRect{0, 0, 0, 1080}, DisplayRect{0, 0, 1920, 0}}) {
        ASSERT_TRUE(windows.show_overlays(empty).ok());
    }
    EXPECT_TRUE(host.take_calls().empty());
    EXPECT_TRUE(sink.emitted().empty());
    EXPECT_FALSE(overlays->geometry().set);
}

// The show stops at the first failed build and adds the window's label to the host's error text.
// If the bar fails, the frame is already revealed and stays open, as no close appears in the
// expected calls.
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
        // Each case gets a host, sink and state of its own; with a shared host the frame built in
        // one case would still exist in the next.
        test::RecordingHost failing_host;
        test::RecordingSink quiet_sink;
        auto state = std::make_shared<Overlays>();
        OverlayWindows subject(failing_host, quiet_sink, state);
        failing_host.fail_build = c.failing;
        auto shown = subject.show_overlays(kWide);
        ASSERT_FALSE(shown.ok());
        EXPECT_EQ(shown.error().text(), c.error);
        EXPECT_EQ(failing_host.take_calls(), c.calls);
        // The name event is not sent when either window fails to build.
        EXPECT_TRUE(quiet_sink.emitted().empty());
        EXPECT_TRUE(state->geometry().set);  // as the show left it
    }
}

// Before a show, drag and fit make no host call and leave the offset at 0. After it, the bar is
// kept inside the display, and its offset counts from the centred position for its current width.
TEST_F(OverlayWindowsTest, DragAndFitMoveTheBarOnlyWhileShown) {
    windows.overlay_drag(100);
    windows.overlay_fit(500);
    EXPECT_TRUE(host.take_calls().empty());
    EXPECT_EQ(windows.overlay_offset(), 0);

    ASSERT_TRUE(windows.show_overlays(kWide).ok());
    host.take_calls();
    // The bar stops at the right edge: x = 1920 + 2560 - 360 = 4120, an offset of 1100 from 3020.
    windows.overlay_drag(5000);
    // The width 120.5 becomes 121, which centres at 1920 + (2560 - 121) / 2 = 3139 in whole
    // pixels; with the offset of 1100 kept, x is 4239.
    windows.overlay_fit(120.5);
    windows.overlay_drag(-5000);
    EXPECT_EQ(host.take_calls(), (Calls{
                                     "place overlay 4120,6 360x26",
                                     // narrower: the offset still fits and is kept
                                     "place overlay 4239,6 121x26",
                                     "place overlay 1920,6 121x26",
                                 }));
    // At the left edge the offset is 1920 - 3139 = -1219.
    EXPECT_EQ(windows.overlay_offset(), -1219);
}

TEST_F(OverlayWindowsTest, TheTaskShowsHidesAndLogsFailures) {
    windows.overlay_sync_task(kWide, true);
    // The effects are polled for, so the test does not depend on the work being done when
    // overlay_sync_task returns.
    ASSERT_TRUE(tavrin::test::eventually([&] { return sink.emitted().size() == 1; }));
    EXPECT_TRUE(host.window_exists("overlay"));
    windows.overlay_sync_task(kWide, false);
    // Both windows must be gone before the next step: a frame that still existed would be reused,
    // and the build failure set below would never happen.
    ASSERT_TRUE(tavrin::test::eventually(
        [&] { return !host.window_exists("overlay") && !host.window_exists("overlay-frame"); }));

    tavrin::test::LogCapture log;
    host.fail_build = "overlay-frame";
    windows.overlay_sync_task(kWide, true);
    // The task's failure is looked for in the log, which must hold both the general message and
    // the builder's own text.
    ASSERT_TRUE(tavrin::test::eventually([&] { return log.count("nakładka udostępniania: błąd") == 1; }));
    EXPECT_EQ(log.count("overlay window builder (overlay-frame): no display"), 1u) << log.lines();
}

}  // namespace
}  // namespace tavrin::overlay
