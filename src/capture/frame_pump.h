// The frame pump: while the screen track is published, takes the newest
// captured frame, keeps the shared display's size current, paces frames to the
// publication's rate, converts them to I420 and hands them to the video sink.
// It asks for a frame only when the next one is due, so the capture, which
// reads on request, runs at the publication's rate and no faster.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "capture/captured_frame.h"
#include "capture/display.h"
#include "capture/frame_conversion.h"
#include "capture/screen_capturer.h"
#include "diag/pipeline_stats.h"
#include "lib/async/dedicated_thread.h"
#include "lib/async/mutex.h"
#include "lib/async/task_handle.h"

namespace tavrin::capture {

// The room manager's capturer, shared with the pump, which holds it while it
// waits for a frame.
using SharedCapturer = std::shared_ptr<async::AsyncLocked<std::unique_ptr<ScreenCapturer>>>;

// The display being shared, behind a plain mutex (read by status messages,
// the pointer mirror, input mapping and overlays).
struct SharedDisplay {
    std::mutex mu;
    DisplayInfo info;
};

using SharedLastFrame = std::shared_ptr<async::AsyncLocked<std::optional<CapturedFrame>>>;

// Keeps a steady schedule of `fps` frames per second: a frame is taken when
// its due time has come, within a tolerance of an eighth of the interval, and
// the schedule then moves on by one interval. A 24 fps capture thus feeds 15,
// 20 or 24 frames per second, not every second frame. After a stall of more
// than one interval the schedule restarts instead of bursting.
class FramePacer {
public:
    using Clock = std::chrono::steady_clock;

    explicit FramePacer(std::uint32_t fps);

    // Whether a frame arriving at `now` goes out.
    bool take(Clock::time_point now);
    // The first instant a frame would go out; none before the first frame.
    std::optional<Clock::time_point> ready_at() const;

    Clock::duration interval() const { return interval_; }

private:
    Clock::duration interval_;
    Clock::duration tolerance_;
    std::optional<Clock::time_point> due_;
};

struct FramePumpOptions {
    std::chrono::steady_clock::duration error_pause = std::chrono::milliseconds(500);
    // The monotonic clock the pacing reads, and the wait on that clock before
    // the next frame is asked for (and after a failed one).
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<async::Task<void>(std::chrono::steady_clock::duration)> sleep = [](auto d) {
        return async::sleep_for(d);
    };
};

struct FramePump {
    std::uint32_t fps = 0;
    SharedCapturer capturer;
    std::shared_ptr<SharedDisplay> display;
    SharedLastFrame last_frame;
    std::shared_ptr<VideoSink> source;
    I420Pair pair;
    FramePumpOptions options;
    std::shared_ptr<diag::PipelineStats> stats;  // frames sent, encoder errors, the last error
};

// Runs until aborted.
async::Task<void> frame_pump_task(FramePump pump);

// Starts the pump on `thread`, pacing with the thread's own waits; the thread
// outlives the task.
async::TaskHandle spawn_frame_pump(async::DedicatedThread& thread, FramePump pump);

}  // namespace tavrin::capture
