/*
 * Checks DesktopCapturer, which converts the frames a capture library pushes into I420 pictures
 * and passes them through a channel of two; the interval calculation and FrameChannel are also
 * tested alone. Fakes replace the displays and the library: deliver() plays the library's frame
 * callback, and next_frame() takes the result on the consumer's side. The fixture shares the
 * selected display index, read when a capture starts, and the statistics, which show whether a
 * frame counted. next_frame() needs a started capture, and a capture that is running or whose item
 * closed must be stopped before it can start anew.
 */
#include <gtest/gtest.h>

#include "capture/desktop_capturer.h"
#include "diag/pipeline_stats.h"
#include "lib/async/block_on.h"
#include "platform/fake/fake_capture.h"
#include "platform/fake/fake_displays.h"
#include "test_doubles.h"
#include "lib/async/task_handle.h"
#include "../async/wait.h"

namespace tavrin::capture {
namespace {

using platform::CaptureBuffer;
using platform::CaptureFlow;
using platform::CaptureFrame;
using platform::MonitorRecord;
using platform::fake::FakeCaptureLibrary;
using platform::fake::FakeDisplays;
using platform::fake::patterned_bgra;

// The height is fixed, and a width of 0 gives a monitor that is listed but has no area.
MonitorRecord monitor(std::string device, std::int32_t x, std::int64_t w, bool primary) {
    MonitorRecord m;
    m.handle.device = std::move(device);
    m.x = x;
    m.width = w;
    m.height = 1080;
    m.primary = primary;
    return m;
}

// A mapped frame over `bytes` (kept alive by the caller).
CaptureFrame mapped(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& bytes, std::size_t pitch) {
    return CaptureFrame{w, h, CaptureBuffer{bytes.data(), bytes.size(), pitch}};
}

// The planes a frame reaches the sink with.
std::vector<std::uint8_t> i420_of(const CapturedFrame& frame) {
    // Sends the frame through push_frame, so packed BGRA and an already converted picture come out
    // in the same form, Y then U then V, and can be compared byte for byte.
    testing::RecordingSink sink;
    I420Pair pair;
    EXPECT_TRUE(push_frame(sink, frame, pair));
    const auto seen = sink.frames().at(0);
    std::vector<std::uint8_t> out = seen.y;
    out.insert(out.end(), seen.u.begin(), seen.u.end());
    out.insert(out.end(), seen.v.begin(), seen.v.end());
    return out;
}

// The reference for comparisons: the same pattern with rows of exactly w * 4 bytes and no gaps.
CapturedFrame packed(std::uint32_t w, std::uint32_t h) {
    return CapturedFrame{patterned_bgra(w, h, std::size_t{w} * 4), 1, w, h};
}

class DesktopCapturerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Displays are numbered from 1 in this order, so LEFT is 1 and RIGHT, the primary, is 2.
        displays->set_monitors(std::vector<MonitorRecord>{monitor("LEFT", 0, 1920, false), monitor("RIGHT", 1920, 1280, true)});
    }

    std::shared_ptr<FakeDisplays> displays = std::make_shared<FakeDisplays>();
    std::shared_ptr<FakeCaptureLibrary> library = std::make_shared<FakeCaptureLibrary>();
    std::shared_ptr<SelectedDisplay> selected = std::make_shared<SelectedDisplay>();
    std::shared_ptr<diag::PipelineStats> stats = std::make_shared<diag::PipelineStats>();
};

TEST_F(DesktopCapturerTest, StartsOnTheChosenDisplayAndOnlyOnce) {
    DesktopCapturer capturer(displays, library, selected, stats);
    EXPECT_EQ(capturer.display_info().index, 2u) << "idle capturer shows the primary display";

    selected->index.store(1);
    ASSERT_TRUE(async::block_on(capturer.start(24)));
    ASSERT_EQ(library->starts().size(), 1u);
    const auto start = library->starts()[0];
    EXPECT_EQ(start.target.monitor.device, "LEFT");
    EXPECT_EQ(start.target.width, 1920u);
    // 1000 / 24 is 41.67, cut to 41 milliseconds.
    EXPECT_EQ(start.settings.min_update_interval, std::chrono::milliseconds(41));
    EXPECT_FALSE(start.settings.cursor_capture_enabled);
    EXPECT_EQ(capturer.display_info().index, 1u);

    // A second start succeeds without touching the running capture, so the new choice and the rate
    // of 5 have no effect until a stop.
    selected->index.store(2);
    ASSERT_TRUE(async::block_on(capturer.start(5)));
    EXPECT_EQ(library->starts().size(), 1u) << "a running capture is not reconfigured";
    EXPECT_EQ(capturer.display_info().index, 1u);
}

// The rate is held between 1 and 60 before 1000 is divided by it, and the result is cut to whole
// milliseconds. So 0 counts as 1 and gives 1000, 15 gives 66, and 100 counts as 60 and gives 16.
// The largest 32-bit value guards against overflow.
TEST(CaptureInterval, FromRequestedRate) {
    struct Case {
        std::uint32_t fps;
        int ms;
    } cases[] = {{0, 1000}, {1, 1000}, {15, 66}, {24, 41}, {60, 16}, {100, 16}, {4294967295u, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        EXPECT_EQ(min_update_interval_for(c.fps), std::chrono::milliseconds(c.ms));
    }
}

// A library without these settings must not stop the capture from starting; they are simply not
// set, so no interval is given and the cursor stays enabled.
TEST_F(DesktopCapturerTest, UnsupportedSettingsAreLeftAtTheDefaults) {
    library->set_supported(false, false);
    DesktopCapturer capturer(displays, library, selected, stats);
    ASSERT_TRUE(async::block_on(capturer.start(24)));
    const auto start = library->starts().at(0);
    EXPECT_EQ(start.settings.min_update_interval, std::nullopt);
    EXPECT_TRUE(start.settings.cursor_capture_enabled);
}

TEST_F(DesktopCapturerTest, FramesAreConvertedCountedAndOnlyTheNewestHandedOver) {
    DesktopCapturer capturer(displays, library, selected, stats);
    ASSERT_TRUE(async::block_on(capturer.start(24)));

    struct Case {
        const char* name;
        std::uint32_t w, h;
        // Bytes from one row to the next. Three pixels need 12 bytes, so a pitch of 20 leaves 8
        // unused, while four pixels need 16 and a pitch of 12 makes the frame unusable.
        std::size_t pitch;
        std::size_t length_cut;  // bytes missing at the end of the mapping
        bool counted;
    } cases[] = {
        {"packed rows", 4, 3, 16, 0, true},
        {"rows with gaps", 3, 2, 20, 0, true},
        {"height 0", 4, 0, 16, 0, false},
        {"width 0", 0, 2, 16, 0, false},
        {"pitch below a row", 4, 2, 12, 0, false},
        {"mapping shorter than the rows", 4, 2, 16, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto bytes = patterned_bgra(c.w, c.h, c.pitch);
        // The last row of the short mapping misses one byte: two rows of 16 need 32 and only 31
        // are there.
        bytes.resize(bytes.size() - c.length_cut);
        const auto before = stats->frames_captured.load();
        // An unusable frame is skipped but still answers Continue, so one bad frame does not end
        // the capture.
        EXPECT_EQ(library->deliver(mapped(c.w, c.h, bytes, c.pitch)), CaptureFlow::Continue);
        EXPECT_EQ(stats->frames_captured.load() - before, c.counted ? 1u : 0u);
        // Nothing was queued for this row, so next_frame() would wait for a frame that is not
        // coming.
        if (!c.counted) continue;
        auto frame = async::block_on(capturer.next_frame());
        ASSERT_TRUE(frame);
        ASSERT_TRUE(frame->picture) << "converted on the capture thread";
        EXPECT_EQ(frame->width, c.w);
        EXPECT_EQ(frame->height, c.h);
        EXPECT_EQ(i420_of(*frame), i420_of(packed(c.w, c.h))) << "the row gaps play no part";
        EXPECT_GT(frame->timestamp_us, 0u);
        EXPECT_EQ(capturer.display_info().width, c.w) << "display follows the frames";
    }

    // Unmapped frames are skipped.
    const auto before = stats->frames_captured.load();
    EXPECT_EQ(library->deliver(CaptureFrame{4, 4, make_error("map failed")}), CaptureFlow::Continue);
    EXPECT_EQ(stats->frames_captured.load(), before);
}

TEST_F(DesktopCapturerTest, UnchangedFramesReuseTheirPictureAndFreedPicturesAreReused) {
    DesktopCapturer capturer(displays, library, selected, stats);
    ASSERT_TRUE(async::block_on(capturer.start(24)));
    // Six pixels take 24 bytes, so a pitch of 32 adds 8 gap bytes to each row, while the other
    // buffer is packed.
    auto first_bytes = patterned_bgra(6, 4, 32);
    auto other_bytes = patterned_bgra(6, 4, 24);
    std::fill(other_bytes.begin(), other_bytes.end(), 0x30);

    library->deliver(mapped(6, 4, first_bytes, 32));
    auto first = async::block_on(capturer.next_frame());
    ASSERT_TRUE(first && first->picture);

    CaptureFrame same = mapped(6, 4, first_bytes, 32);
    // The library's word that nothing changed is what allows the reuse; the handler can then pass
    // on the previous picture without converting it.
    same.unchanged = true;
    library->deliver(same);
    auto repeated = async::block_on(capturer.next_frame());
    ASSERT_TRUE(repeated);
    EXPECT_EQ(repeated->picture, first->picture) << "an unchanged screen is not converted again";
    EXPECT_GT(repeated->timestamp_us, 0u);

    library->deliver(mapped(6, 4, other_bytes, 24));
    auto changed = async::block_on(capturer.next_frame());
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->picture, first->picture) << "a picture still held is never written";
    // The first picture must still show the old content, since two frames held by the test refer
    // to it.
    EXPECT_EQ(i420_of(*first), i420_of(packed(6, 4)));
    EXPECT_EQ(changed->picture->y()[0], i420_of(CapturedFrame{std::vector<std::uint8_t>(6 * 4 * 4, 0x30), 1, 6, 4})[0]);

    // Once nobody holds the first picture, the next change lands in it.
    const I420Buffer* freed = first->picture.get();
    // Both frames share this picture, so both must let go. The frame in changed still holds the
    // other one, which leaves only this one free.
    first->picture.reset();
    repeated->picture.reset();
    library->deliver(mapped(6, 4, first_bytes, 32));
    auto again = async::block_on(capturer.next_frame());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->picture.get(), freed);
    EXPECT_EQ(i420_of(*again), i420_of(packed(6, 4)));
    async::block_on(capturer.stop());
}

TEST_F(DesktopCapturerTest, AsksForAFrameOnlyWhenNoneIsWaiting) {
    auto capturer = std::make_shared<DesktopCapturer>(displays, library, selected, stats);
    ASSERT_TRUE(async::block_on(capturer->start(24)));
    EXPECT_EQ(library->requests(), 0) << "a started capture reads nothing unasked";
    auto bytes = patterned_bgra(2, 2, 8);
    library->deliver(mapped(2, 2, bytes, 8));
    ASSERT_TRUE(async::block_on(capturer->next_frame()));
    EXPECT_EQ(library->requests(), 0) << "a waiting frame is handed over without asking";

    std::atomic<bool> got{false};
    // The captures live in the lambda object, not in the coroutine, so the lambda must stay alive
    // until handle.wait() returns.
    auto waiter = [capturer, &got]() -> async::Task<void> {
        auto frame = co_await capturer->next_frame();
        got = frame.ok();
    };
    auto handle = async::spawn_abortable(waiter());
    // With the channel empty, next_frame() asks the library for a frame exactly once and then
    // waits for the delivery.
    ASSERT_TRUE(eventually([&] { return library->requests() == 1; }));
    library->deliver(mapped(2, 2, bytes, 8));
    ASSERT_TRUE(eventually([&] { return got.load(); }));
    handle.wait();
    async::block_on(capturer->stop());
}

// While the library vouches for an unchanged screen, next_frame repeats the
// newest picture, stamped anew and counted, without waking the capture; a
// frame the handler had to skip leaves nothing to repeat.
TEST_F(DesktopCapturerTest, UnchangedScreenRepeatsTheNewestPictureWithoutAsking) {
    DesktopCapturer capturer(displays, library, selected, stats);
    ASSERT_TRUE(async::block_on(capturer.start(24)));
    auto bytes = patterned_bgra(6, 4, 24);
    library->deliver(mapped(6, 4, bytes, 24));
    auto first = async::block_on(capturer.next_frame());
    ASSERT_TRUE(first && first->picture);

    library->set_unchanged(true);
    const auto captured = stats->frames_captured.load();
    // Each repeat is compared with the one before it, so the timestamps must strictly rise even
    // when the calls follow each other at once.
    std::uint64_t previous = first->timestamp_us;
    for (int i = 0; i < 3; ++i) {
        auto repeat = async::block_on(capturer.next_frame());
        ASSERT_TRUE(repeat);
        EXPECT_EQ(repeat->picture, first->picture);
        EXPECT_EQ(repeat->width, 6u);
        EXPECT_EQ(repeat->height, 4u);
        EXPECT_GT(repeat->timestamp_us, previous) << "each repeat is a new frame in time";
        previous = repeat->timestamp_us;
    }
    EXPECT_EQ(library->requests(), 0) << "the capture thread was never woken";
    EXPECT_EQ(stats->frames_captured.load() - captured, 3u) << "repeats count as captured frames";

    // A skipped frame: the library still says unchanged, but the newest
    // picture is no longer what the screen showed, so a frame is asked for.
    EXPECT_EQ(library->deliver(CaptureFrame{6, 4, make_error("map failed")}), CaptureFlow::Continue);
    // The capturer is a local here, so each task using this pointer has to end before the test
    // returns.
    DesktopCapturer* capturer_ptr = &capturer;
    std::atomic<bool> got{false};
    std::shared_ptr<const I420Buffer> got_picture;
    auto waiter = [capturer_ptr, &got, &got_picture]() -> async::Task<void> {
        auto frame = co_await capturer_ptr->next_frame();
        if (frame) got_picture = frame->picture;
        got = frame.ok();
    };
    auto handle = async::spawn_abortable(waiter());
    // The first request of the whole test: the three repeats above needed none, although the
    // library still reports an unchanged screen.
    ASSERT_TRUE(eventually([&] { return library->requests() == 1; }));
    auto other = patterned_bgra(6, 4, 24);
    std::fill(other.begin(), other.end(), 0x30);
    library->deliver(mapped(6, 4, other, 24));
    ASSERT_TRUE(eventually([&] { return got.load(); }));
    handle.wait();
    EXPECT_NE(got_picture, first->picture);

    // Back to changing: every frame is asked for again.
    library->set_unchanged(false);
    auto asking = async::spawn_abortable(waiter());
    // The count runs over the whole test, so 2 means one more request.
    ASSERT_TRUE(eventually([&] { return library->requests() == 2; }));
    // No frame follows this request, so the task is aborted, and waited for before the capture and
    // the locals go.
    asking.abort();
    asking.wait();
    async::block_on(capturer.stop());
}

TEST_F(DesktopCapturerTest, FullChannelDropsAtTheSourceButCountsTheFrame) {
    DesktopCapturer capturer(displays, library, selected, stats);
    ASSERT_TRUE(async::block_on(capturer.start(24)));
    const auto before = stats->frames_captured.load();
    std::vector<std::vector<std::uint8_t>> pictures;
    // The width serves as the frame's mark: 1, 2 and 3 tell which one came out.
    for (std::uint32_t w = 1; w <= 3; ++w) pictures.push_back(patterned_bgra(w, 1, w * 4));
    for (std::uint32_t w = 1; w <= 3; ++w) library->deliver(mapped(w, 1, pictures[w - 1], w * 4));
    // All three count although only two fit in the channel, so the statistic reflects what was
    // captured, not what was handed over.
    EXPECT_EQ(stats->frames_captured.load() - before, 3u);
    EXPECT_GT(stats->last_frame_at.load(), 0u);

    auto frame = async::block_on(capturer.next_frame());
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 2u) << "the third frame found the channel of 2 full; the newest waiting one wins";
}

TEST_F(DesktopCapturerTest, ClosedItemDrainsThenReportsTheClosedChannel) {
    DesktopCapturer capturer(displays, library, selected, stats);
    ASSERT_TRUE(async::block_on(capturer.start(24)));
    auto bytes = patterned_bgra(2, 2, 8);
    library->deliver(mapped(2, 2, bytes, 8));
    // The captured item disappears while a frame is still queued. That frame must be delivered
    // before the error is.
    library->close_item();
    EXPECT_FALSE(library->running());

    auto first = async::block_on(capturer.next_frame());
    ASSERT_TRUE(first) << "buffered frames still come out";
    // Asked twice to show that the closed state lasts and a later call fails in the same way
    // instead of waiting.
    for (int i = 0; i < 2; ++i) {
        auto next = async::block_on(capturer.next_frame());
        ASSERT_FALSE(next);
        EXPECT_EQ(next.error().text(), "frame channel closed");
    }

    // The stop is needed even though the library no longer runs, because the capturer still holds
    // the closed channel.
    async::block_on(capturer.stop());
    ASSERT_TRUE(async::block_on(capturer.start(24))) << "stop then start leaves the closed state";
    EXPECT_TRUE(library->running());
}

TEST_F(DesktopCapturerTest, StopEndsTheCaptureAndNextFrameFailsAfterwards) {
    DesktopCapturer capturer(displays, library, selected, stats);
    async::block_on(capturer.stop());  // without a start: nothing to stop, still fine
    // The library is not called at all when no capture was started.
    EXPECT_EQ(library->stops(), 0);

    auto not_started = async::block_on(capturer.next_frame());
    ASSERT_FALSE(not_started);
    EXPECT_EQ(not_started.error().text(), "capturer not started");

    ASSERT_TRUE(async::block_on(capturer.start(24)));
    async::block_on(capturer.stop());
    EXPECT_EQ(library->stops(), 1);
    EXPECT_FALSE(library->running());
    // After a stop the error is the one of a capturer that never started, not the one of a closed
    // channel.
    auto after = async::block_on(capturer.next_frame());
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().text(), "capturer not started");
}

// Timestamps 1 to 3 identify the frames. The third finds both places taken and is refused at once,
// because the sender must not block the capture thread.
TEST(FrameChannel, SenderNeverWaitsAndEitherSideCanLetGo) {
    FrameChannel channel(2);
    EXPECT_EQ(channel.try_send(CapturedFrame{{}, 1, 1, 1}), FrameChannel::SendResult::Sent);
    EXPECT_EQ(channel.try_send(CapturedFrame{{}, 2, 1, 1}), FrameChannel::SendResult::Sent);
    EXPECT_EQ(channel.try_send(CapturedFrame{{}, 3, 1, 1}), FrameChannel::SendResult::Full);
    // Closing the sending side keeps what is queued: 1 and 2 still come out in order, and only
    // then does the receiver get nullopt.
    channel.close_sender();
    EXPECT_EQ(async::block_on(channel.receive())->timestamp_us, 1u);
    EXPECT_EQ(channel.try_receive()->timestamp_us, 2u);
    EXPECT_EQ(async::block_on(channel.receive()), std::nullopt);

    FrameChannel abandoned(2);
    abandoned.close_receiver();
    // The channel is empty, so Closed rather than Sent shows that a missing receiver is checked
    // even when there is room.
    EXPECT_EQ(abandoned.try_send(CapturedFrame{}), FrameChannel::SendResult::Closed);
}

// The frame pump is aborted while it waits here: that must end it quietly
// (any other failure of an abortable task ends the process).
TEST_F(DesktopCapturerTest, AbortWhileWaitingForAFrameEndsQuietly) {
    auto capturer = std::make_shared<DesktopCapturer>(displays, library, selected, stats);
    ASSERT_TRUE(async::block_on(capturer->start(24)));
    std::atomic<bool> entered{false}, returned{false};
    auto waiter = [capturer, &entered, &returned]() -> async::Task<void> {
        entered = true;
        auto frame = co_await capturer->next_frame();
        returned = true;
    };
    auto handle = async::spawn_abortable(waiter());
    // This flag is set before the co_await, so it only proves that the task runs; the short sleep
    // gives it time to reach the wait itself.
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it reach the wait; not a timing check
    handle.abort();
    handle.wait();
    // The abort ends the coroutine at its co_await, so the line after it is never reached, not
    // even with an error result.
    EXPECT_FALSE(returned);
    auto bytes = patterned_bgra(2, 2, 8);
    library->deliver(mapped(2, 2, bytes, 8));
    EXPECT_TRUE(async::block_on(capturer->next_frame())) << "the receiver's lock was released by the abort";
    async::block_on(capturer->stop());
}

// Start falls back in steps when the list offers no usable monitor: first the primary handle, then
// the first handle of a second enumeration. If both fail, the error joins the primary's reason
// with either the enumeration's own error or the remark that no monitor is reported.
TEST_F(DesktopCapturerTest, NoMonitorListedFallsBackToThePrimaryHandle) {
    struct Case {
        const char* name;
        Result<std::vector<MonitorRecord>> listed;
        Result<platform::MonitorHandle> primary;
        std::optional<std::string> error;   // start fails with this text
        std::optional<std::string> device;  // else captures this monitor
    } cases[] = {
        {"primary handle", std::vector<MonitorRecord>{}, platform::MonitorHandle{""}, std::nullopt, ""},
        {"no primary: enumeration fails", make_error("RandR extension missing"), make_error("no monitor at (0,0)"),
         "no monitor at (0,0); enumerate też zawiodło: RandR extension missing", std::nullopt},
        {"no primary: nothing enumerated", std::vector<MonitorRecord>{}, make_error("no monitor at (0,0)"),
         "no monitor at (0,0); system nie zgłasza ŻADNEGO monitora", std::nullopt},
        {"no primary: first handle of the second enumeration", std::vector<MonitorRecord>{monitor("EMPTY", 0, 0, false)},
         make_error("no monitor at (0,0)"), std::nullopt, "EMPTY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own displays and library, so earlier starts do not show up in its
        // checks.
        auto d = std::make_shared<FakeDisplays>();
        d->set_monitors(c.listed);
        d->set_primary(c.primary);
        // Only the monitor with the empty name gets a mode, which lets the width check below tell
        // a size that was looked up from the default.
        d->set_mode("", {2560, 1440});
        auto lib = std::make_shared<FakeCaptureLibrary>();
        DesktopCapturer capturer(d, lib, selected, stats);
        Status started = async::block_on(capturer.start(24));
        if (c.error) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().text(), *c.error);
            EXPECT_TRUE(lib->starts().empty());
            continue;
        }
        ASSERT_TRUE(started);
        EXPECT_EQ(lib->starts().at(0).target.monitor.device, *c.device);
        const DisplayInfo info = capturer.display_info();
        // These are fixed fallback values, not those of the record: EMPTY is listed as not
        // primary, yet the info says primary.
        EXPECT_EQ(info.name, "Ekran");
        EXPECT_EQ(info.x, 0);
        EXPECT_TRUE(info.primary);
        // The empty name has the mode set above and gives 2560. EMPTY has no mode and a listed
        // width of 0, so the default of 1920 applies.
        EXPECT_EQ(info.width, c.device->empty() ? 2560u : 1920u);
        async::block_on(capturer.stop());
    }
}

TEST_F(DesktopCapturerTest, FailedStartKeepsTheDisplayAndStaysIdle) {
    library->fail_starts_with("XOpenDisplay failed");
    DesktopCapturer capturer(displays, library, selected, stats);
    selected->index.store(1);
    Status started = async::block_on(capturer.start(24));
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().text(), "capture start_threaded failed: XOpenDisplay failed");
    // The chosen display is taken over before the library is asked to start, so it shows even
    // though the start failed.
    EXPECT_EQ(capturer.display_info().index, 1u);
    auto frame = async::block_on(capturer.next_frame());
    // A failed start must leave no half-open capture, or next_frame() would wait for frames that
    // no one sends.
    EXPECT_EQ(frame.error().text(), "capturer not started");

    // Passing nullopt lets starts succeed again; no stop is needed in between, because the failed
    // start left the capturer idle.
    library->fail_starts_with(std::nullopt);
    EXPECT_TRUE(async::block_on(capturer.start(24))) << "a later start is tried afresh";
}

}  // namespace
}  // namespace tavrin::capture
