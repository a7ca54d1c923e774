/*
 * Moves frames from the capturer to the video sink in one endless coroutine. Each round sleeps
 * until the pacer's ready_at, fetches a frame, publishes its size, and lets take decide whether it
 * is converted. A failed fetch or push is counted and logged through a throttle, and the loop goes
 * on. The pump is passed by value, so the coroutine owns its buffers and options.
 */
#include "capture/frame_pump.h"

#include <algorithm>

#include "diag/pipeline_stats.h"
#include "lib/log/log.h"
#include "lib/log/throttle.h"

namespace tavrin::capture {
namespace {

constexpr std::string_view kTarget = "tavrin_desktop_lib::capture::pump";

// A free lock is taken at once; only a held one is waited for in line. Each
// wait completes through the runtime's queue, which wakes another worker:
// several per frame otherwise.
template <class T>
async::Task<typename async::AsyncLocked<T>::Access> lock_soon(async::AsyncLocked<T>& locked) {
    if (auto access = locked.try_lock()) co_return std::move(*access);
    co_return co_await locked.lock();
}

}  // namespace

// The max keeps an fps of 0 from dividing by zero; it paces like 1 fps.
FramePacer::FramePacer(std::uint32_t fps)
    : interval_(std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(1'000'000) /
                                                            std::max<std::uint32_t>(fps, 1))),
      tolerance_(interval_ / 8) {}

bool FramePacer::take(Clock::time_point now) {
    // At 20 fps the interval is 50 ms and the tolerance 6.25 ms. With a frame due at 100 ms, one
    // at 93 ms is refused and one at 94 ms is taken.
    if (due_ && now + tolerance_ < *due_) return false;
    // A frame taken at 94 or at 130 ms moves the due time from 100 to 150 ms, so jitter does not
    // add up. One at 151 ms restarts the schedule at 201 ms.
    if (!due_ || now - *due_ > interval_) {
        due_ = now + interval_;  // first frame, or after a stall: start a new schedule
    } else {
        *due_ += interval_;
    }
    return true;
}

std::optional<FramePacer::Clock::time_point> FramePacer::ready_at() const {
    if (!due_) return std::nullopt;
    return *due_ - tolerance_;
}

async::Task<void> frame_pump_task(FramePump pump) {
    FramePacer pacer(pump.fps);
    for (;;) {
        if (const auto ready = pacer.ready_at()) {
            if (const auto wait = *ready - pump.options.now(); wait > FramePacer::Clock::duration::zero()) {
                co_await pump.options.sleep(wait);
            }
        }
        Result<CapturedFrame> next = make_error("no frame");
        {
            // The access ends with this block, so the capturer is not held during conversion or
            // the error pause.
            auto capturer = co_await lock_soon(*pump.capturer);
            auto op = (*capturer)->next_frame();
            next = co_await std::move(op);
        }
        if (!next) {
            pump.stats->record_push_error(next.error());
            static log::LogThrottle throttle;
            if (auto held_back = throttle.allow()) {
                log::warn(kTarget, "next_frame failed — sleeping",
                          {{"error", next.error().text()}, {"pominiete", *held_back}});
            }
            co_await pump.options.sleep(pump.options.error_pause);
            continue;
        }
        CapturedFrame& frame = next.value();
        {
            std::lock_guard lock(pump.display->mu);
            pump.display->info.width = frame.width;
            pump.display->info.height = frame.height;
        }
        // A dropped frame has still updated the display size, but it does not become the last
        // frame.
        if (!pacer.take(pump.options.now())) continue;  // dropped before any conversion work

        if (Status pushed = push_frame(*pump.source, frame, pump.pair); !pushed) {
            pump.stats->encoder_errors.fetch_add(1, std::memory_order_relaxed);
            pump.stats->record_push_error(pushed.error());
            static log::LogThrottle throttle;
            if (auto held_back = throttle.allow()) {
                log::warn(kTarget, "push_frame failed", {{"error", pushed.error().text()}, {"pominiete", *held_back}});
            }
        } else {
            pump.stats->frames_sent.fetch_add(1, std::memory_order_relaxed);
        }

        // Reached after a failed push too. The move has to follow push_frame, which reads the
        // frame.
        auto last = co_await lock_soon(*pump.last_frame);
        *last = std::move(frame);
    }
}

async::TaskHandle spawn_frame_pump(async::DedicatedThread& thread, FramePump pump) {
    pump.options.sleep = [&thread](std::chrono::steady_clock::duration d) { return thread.sleep_for(d); };
    return thread.spawn(frame_pump_task(std::move(pump)));
}

}  // namespace tavrin::capture
