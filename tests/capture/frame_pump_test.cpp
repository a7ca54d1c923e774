/*
 * Drives the frame pump on a fake clock, so ten seconds of capture are checked without waiting for
 * them. The pump takes frames from a capturer, lets a pacer decide which go out, pushes those to a
 * sink, and updates a shared display, last frame and statistics on the way. One harness replays a
 * script that sets the time itself; the other moves the clock by each wait the pump asks for. The
 * pump does not end by itself, so each run waits for a condition, aborts the task and waits for it
 * before the results are read.
 */
#include <gtest/gtest.h>

#include "capture/desktop_capturer.h"
#include "capture/frame_pump.h"
#include "diag/pipeline_stats.h"
#include "lib/async/block_on.h"
#include "lib/async/task_handle.h"
#include "platform/fake/fake_capture.h"
#include "platform/fake/fake_displays.h"
#include "test_doubles.h"
#include "../async/wait.h"

namespace tavrin::capture {
namespace {

using testing::FakeClock;
using testing::RecordingSink;
using testing::ScriptedCapturer;
using testing::solid_frame;

// Runs a pump over a script until the script is used up, then aborts it.
struct PumpRun {
    // These objects are shared with the pump and outlive it, so a test can inspect them after
    // run() returns.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<SharedDisplay> display = std::make_shared<SharedDisplay>();
    SharedLastFrame last_frame = std::make_shared<async::AsyncLocked<std::optional<CapturedFrame>>>();
    std::shared_ptr<diag::PipelineStats> stats = std::make_shared<diag::PipelineStats>();

    // Expects each step's time in microseconds on the fake clock. Call it once per PumpRun: sink
    // and statistics are not reset between calls.
    void run(std::uint32_t fps, std::deque<ScriptedCapturer::Step> script) {
        auto clock = std::make_shared<FakeClock>();
        auto scripted = std::make_unique<ScriptedCapturer>(clock, std::move(script));
        // Ownership moves into the locked capturer below. The plain pointer stays valid because
        // that local holds the object until run() returns.
        ScriptedCapturer* raw = scripted.get();
        auto capturer = std::make_shared<async::AsyncLocked<std::unique_ptr<ScreenCapturer>>>(std::move(scripted));
        FramePump pump{fps, capturer, display, last_frame, sink, {}, {}, stats};
        pump.options.error_pause = std::chrono::milliseconds(1);
        // The lambda holds its own reference to the clock, so the time source lives as long as the
        // pump does.
        pump.options.now = [clock] { return clock->now(); };
        pump.options.sleep = [](auto) -> async::Task<void> { co_return; };  // the script sets the time
        auto handle = async::spawn_abortable(frame_pump_task(std::move(pump)));
        ASSERT_TRUE(eventually([&] { return raw->exhausted(); }));
        handle.abort();
        // Aborting only asks the task to stop; waiting makes sure it no longer touches the sink or
        // the statistics while the test reads them.
        handle.wait();
    }
};

// `count` frames of the given size arriving every `period_us`.
std::deque<ScriptedCapturer::Step> arrivals(int count, std::int64_t period_us, std::uint32_t w = 4, std::uint32_t h = 2) {
    std::deque<ScriptedCapturer::Step> out;
    for (int i = 0; i < count; ++i) {
        // Arrival time and frame timestamp are separate. With a period of 41'667 the first two
        // frames arrive at 1'000'000'000 and 1'000'041'667 µs but are stamped 1000 and 1001, so a
        // stamp identifies its frame. Stamps start above 0 because push_frame replaces a zero with
        // the current time.
        out.push_back({1'000'000'000 + i * period_us, solid_frame(w, h, 1000 + static_cast<std::uint64_t>(i))});
    }
    return out;
}

// The expected count is ten seconds times the rate, whatever the capture delivers. At 41 ms, 244
// frames span about 10 s and some four must be dropped to leave 240. From 50 fps the target is
// also 240, not the 250 that strictly taking every second frame would give.
TEST(FramePump, KeepsThePresetRateFromA24FpsCapture) {
    struct Case {
        const char* name;
        std::uint32_t fps;
        std::int64_t period_us;  // capture interval
        int frames;              // 10 s of capture
        int sent;
    } cases[] = {
        {"15 from 24", 15, 41'667, 240, 150},
        {"20 from 24", 20, 41'667, 240, 200},
        {"24 from 24", 24, 41'667, 240, 240},
        // The capture asks for 1000 / 24 = 41 ms: a little faster than 24.
        {"24 from a 41 ms capture", 24, 41'000, 244, 240},
        {"20 from a 41 ms capture", 20, 41'000, 244, 200},
        {"24 from 50 fps: every second frame", 24, 20'000, 500, 240},
        {"fps 0 paces at one per second", 0, 41'667, 240, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PumpRun run;
        run.run(c.fps, arrivals(c.frames, c.period_us));
        const int sent = static_cast<int>(run.sink->frames().size());
        // One frame either way is allowed for the edges of the ten-second window.
        EXPECT_NEAR(sent, c.sent, 1);
    }
}

// A capture that reads a frame whenever asked, stamped with the fake time;
// the pump's waits move that time on.
class OnRequestCapturer final : public ScreenCapturer {
public:
    explicit OnRequestCapturer(std::shared_ptr<FakeClock> clock) : clock_(std::move(clock)) {}
    async::Task<Status> start(std::uint32_t) override { co_return Status{}; }
    async::Task<void> stop() override { co_return; }
    DisplayInfo display_info() const override { return {}; }
    async::Task<Result<CapturedFrame>> next_frame() override {
        clock_->now_us += 2'000;  // reading and converting take a little while
        // Counts requests, not deliveries to the sink, so a test can tell whether frames were read
        // and then thrown away.
        reads.fetch_add(1);
        co_return solid_frame(4, 2, static_cast<std::uint64_t>(clock_->now_us.load()));
    }
    std::atomic<int> reads{0};

private:
    std::shared_ptr<FakeClock> clock_;
};

// A pump into `sink` on the fake `clock`: each wait moves the clock on
// (rounded up: the clock counts whole microseconds) and, like a timer,
// completes through the runtime, so an abort gets its turn.
FramePump fake_clock_pump(std::uint32_t fps, const SharedCapturer& capturer, const std::shared_ptr<FakeClock>& clock,
                          const std::shared_ptr<RecordingSink>& sink) {
    // Display, last frame and statistics are fresh objects that the callers do not look at; they
    // exist because the pump needs them.
    FramePump pump{fps, capturer, std::make_shared<SharedDisplay>(),
                   std::make_shared<async::AsyncLocked<std::optional<CapturedFrame>>>(), sink, {}, {},
                   std::make_shared<diag::PipelineStats>()};
    pump.options.now = [clock] { return clock->now(); };
    pump.options.sleep = [clock](std::chrono::steady_clock::duration d) -> async::Task<void> {
        // At 24 fps an interval is 41666.67 µs and moves the clock by 41667. Rounding down would
        // leave it short of the due time, and a wait of less than one microsecond would not move
        // it at all.
        clock->now_us += std::chrono::ceil<std::chrono::microseconds>(d).count();
        co_await async::sleep_for(std::chrono::steady_clock::duration::zero());
    };
    return pump;
}

// Runs the pump until the sink holds ten seconds' worth of frames; the fake
// seconds that took.
double run_ten_seconds(FramePump pump, const FakeClock& clock, const RecordingSink& sink) {
    // The rate is copied out first because the pump is moved into its task below.
    const std::uint32_t fps = pump.fps;
    const std::int64_t start_us = clock.now_us;
    auto handle = async::spawn_abortable(frame_pump_task(std::move(pump)));
    // EXPECT is used because a fatal assertion cannot return from a function with a result. At 24
    // fps the run ends at 240 frames or slightly later, as the pump goes on until the abort takes
    // effect.
    EXPECT_TRUE(eventually([&] { return sink.frames().size() >= 10 * fps; }));
    handle.abort();
    handle.wait();
    // The clock is read after the task has ended, so the seconds and the frames later counted in
    // the sink belong to the same span.
    return (clock.now_us - start_us) / 1e6;
}

TEST(FramePump, AsksForFramesAtThePresetRateAndNoFaster) {
    for (std::uint32_t fps : {15u, 20u, 24u}) {
        SCOPED_TRACE(fps);
        auto clock = std::make_shared<FakeClock>();
        auto on_request = std::make_unique<OnRequestCapturer>(clock);
        OnRequestCapturer* raw = on_request.get();
        auto capturer = std::make_shared<async::AsyncLocked<std::unique_ptr<ScreenCapturer>>>(std::move(on_request));
        auto sink = std::make_shared<RecordingSink>();
        const double seconds = run_ten_seconds(fake_clock_pump(fps, capturer, clock, sink), *clock, *sink);
        const auto sent = sink->frames().size();
        // A pump that polled quickly and let the pacer discard the surplus would show far more
        // reads than sends. The one extra read allows for a frame that was requested when the
        // abort came.
        EXPECT_LE(raw->reads.load(), static_cast<int>(sent) + 1) << "every frame read is a frame sent";
        // For 24 fps this accepts 23.52 to 24.48.
        EXPECT_NEAR(sent / seconds, fps, 0.02 * fps) << "the preset rate, within 2 %";
    }
}

// A screen that stops changing: the capture is not woken any more, yet the
// pump keeps handing the last picture over at the preset rate.
TEST(FramePump, AnUnchangedScreenStillGoesOutAtThePresetRate) {
    for (std::uint32_t fps : {15u, 24u}) {
        SCOPED_TRACE(fps);
        auto displays = std::make_shared<platform::fake::FakeDisplays>();
        platform::MonitorRecord monitor;
        monitor.handle.device = "ONLY";
        monitor.width = 4;
        monitor.height = 2;
        monitor.primary = true;
        // A single primary monitor of the same 4×2 size as the delivered picture gives the
        // capturer its display.
        displays->set_monitors(std::vector<platform::MonitorRecord>{monitor});
        auto library = std::make_shared<platform::fake::FakeCaptureLibrary>();
        auto desktop = std::make_unique<DesktopCapturer>(displays, library, std::make_shared<SelectedDisplay>(),
                                                         std::make_shared<diag::PipelineStats>());
        ASSERT_TRUE(async::block_on(desktop->start(24)));
        const auto bytes = platform::fake::patterned_bgra(4, 2, 16);
        // One picture is delivered after the start and before the screen is declared unchanged, so
        // the capturer has something to repeat.
        library->deliver(platform::CaptureFrame{4, 2, platform::CaptureBuffer{bytes.data(), bytes.size(), 16}});
        library->set_unchanged(true);
        auto capturer = std::make_shared<async::AsyncLocked<std::unique_ptr<ScreenCapturer>>>(std::move(desktop));

        auto clock = std::make_shared<FakeClock>();
        auto sink = std::make_shared<RecordingSink>();
        const double seconds = run_ten_seconds(fake_clock_pump(fps, capturer, clock, sink), *clock, *sink);
        const auto frames = sink->frames();
        EXPECT_NEAR(frames.size() / seconds, fps, 0.02 * fps) << "the preset rate, within 2 %";
        // Repeated pictures must come from what is already held, without a new request to the
        // capture library.
        EXPECT_EQ(library->requests(), 0) << "the capture was never woken";
        for (std::size_t i = 1; i < frames.size(); ++i) {
            // push_frame alternates between two buffers, so a second conversion would show up as a
            // different plane address.
            ASSERT_EQ(frames[i].y_plane, frames[0].y_plane) << "the same picture, not converted again";
            // Equal stamps are accepted; going backwards is not.
            ASSERT_GE(frames[i].timestamp_us, frames[i - 1].timestamp_us);
        }
        // The capturer now belongs to the locked pointer, so it is stopped under that lock. The
        // lambda lives until block_on returns, which keeps its captured reference valid while the
        // coroutine runs.
        async::block_on([&]() -> async::Task<void> {
            auto c = co_await capturer->lock();
            co_await (*c)->stop();
        }());
    }
}

TEST(FramePacer, ToleratesJitterAndRestartsAfterAStall) {
    using namespace std::chrono;
    // The interval is 1/24 s, about 41.67 ms.
    FramePacer pacer(24);
    EXPECT_EQ(FramePacer(0).interval(), seconds(1));
    const auto t0 = steady_clock::time_point(seconds(100));
    EXPECT_TRUE(pacer.take(t0));
    EXPECT_TRUE(pacer.take(t0 + milliseconds(39))) << "a frame 2.7 ms early still goes out";
    // Two intervals after t0 is about 83.3 ms, so 60 ms is too soon and 84 ms is due.
    EXPECT_FALSE(pacer.take(t0 + milliseconds(60)));
    EXPECT_TRUE(pacer.take(t0 + milliseconds(84)));
    // A one-second stall: no burst of catch-up frames afterwards.
    const auto later = t0 + milliseconds(1084);
    // The gap spans 24 intervals. If the pacer kept them as a debt, the frames 10 and 20 ms later
    // would be let through too; instead it counts afresh from this one.
    EXPECT_TRUE(pacer.take(later));
    EXPECT_FALSE(pacer.take(later + milliseconds(10)));
    EXPECT_FALSE(pacer.take(later + milliseconds(20)));
}

TEST(FramePump, UpdatesTheDisplayForEveryFrameAndKeepsTheLastOne) {
    PumpRun run;
    auto script = arrivals(2, 41'667, 4, 2);
    // The size and the stamp 7 differ from the first two frames, so the checks below can tell
    // which frame reached the display and which became the last one.
    script.push_back({1'000'050'000, solid_frame(6, 4, 7)});  // 8 ms later: dropped by the pacing
    run.run(24, std::move(script));
    EXPECT_EQ(run.sink->frames().size(), 2u);
    // The display is guarded by an ordinary mutex, while the last frame has an asynchronous lock,
    // hence block_on below.
    std::lock_guard lock(run.display->mu);
    EXPECT_EQ(run.display->info.width, 6u) << "a dropped frame still updates the size";
    EXPECT_EQ(run.display->info.height, 4u);
    auto last = async::block_on(run.last_frame->lock());
    ASSERT_TRUE(last->has_value());
    EXPECT_EQ((*last)->timestamp_us, 1001u) << "only pushed frames become the last frame";
}

TEST(FramePump, CountsHandOverErrorsAndStillKeepsTheFrame) {
    CapturedFrame broken = solid_frame(4, 2, 77);
    // The frame still claims 4×2, which needs 32 bytes, so push_frame refuses it.
    broken.data.resize(31);

    PumpRun run;
    auto& stats = *run.stats;
    auto script = arrivals(1, 0);
    // Arriving 100 ms after the good frame, it gets past the pacer, so the failure happens at the
    // hand-over.
    script.push_back({1'000'100'000, broken});
    run.run(24, std::move(script));
    // A failed hand-over counts as an encoder error and not as a sent frame, so each counter
    // stands at 1.
    EXPECT_EQ(stats.encoder_errors.load(), 1u);
    EXPECT_EQ(stats.frames_sent.load(), 1u);
    EXPECT_EQ(stats.last_error(), "BGRA buffer size mismatch: 31 vs 4x2*4");
    auto last = async::block_on(run.last_frame->lock());
    ASSERT_TRUE(last->has_value());
    // The refused frame replaces the good one as the last frame: being let through by the pacer is
    // enough, even if the push then fails.
    EXPECT_EQ((*last)->timestamp_us, 77u);
}

TEST(FramePump, CapturerErrorsAreRecordedAndNeverEndThePump) {
    PumpRun run;
    std::deque<ScriptedCapturer::Step> script;
    // All steps share one instant, so the frame that follows gets out only if failed reads do not
    // use up the pacer's turn.
    for (int i = 0; i < 3; ++i) script.push_back({1'000'000'000, make_error("frame channel closed")});
    script.push_back({1'000'000'000, solid_frame(2, 2, 5)});
    run.run(24, std::move(script));
    EXPECT_EQ(run.sink->frames().size(), 1u) << "the pump went on after the errors";
    // The later success does not clear the recorded error.
    EXPECT_EQ(run.stats->last_error(), "frame channel closed");
}

}  // namespace
}  // namespace tavrin::capture
