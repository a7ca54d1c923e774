// Doubles for the capture tests: a sink that records pictures and a capturer
// that plays a script of frames and errors against a fake clock.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/frame_conversion.h"
#include "capture/screen_capturer.h"
#include "lib/async/runtime.h"

namespace tavrin::capture::testing {

struct SeenFrame {
    std::uint32_t width = 0, height = 0;
    std::uint64_t timestamp_us = 0;
    int rotation = -1;
    const std::uint8_t* y_plane = nullptr;  // which buffer was handed over
    std::vector<std::uint8_t> y, u, v;
};

class RecordingSink final : public VideoSink {
public:
    Status capture_frame(const VideoFrame& frame) override {
        std::lock_guard lock(mu_);
        const I420Buffer& b = frame.buffer;
        frames_.push_back({b.width(), b.height(), frame.timestamp_us, frame.rotation, b.y(),
                           {b.y(), b.y() + b.size_y()}, {b.u(), b.u() + b.size_uv()}, {b.v(), b.v() + b.size_uv()}});
        return {};
    }
    std::vector<SeenFrame> frames() const {
        std::lock_guard lock(mu_);
        return frames_;
    }

private:
    mutable std::mutex mu_;
    std::vector<SeenFrame> frames_;
};

struct FakeClock {
    std::atomic<std::int64_t> now_us{1'000'000'000};
    std::chrono::steady_clock::time_point now() const {
        return std::chrono::steady_clock::time_point(std::chrono::microseconds(now_us.load()));
    }
};

// Each step moves the fake clock to its arrival time, then answers with a
// frame or an error. Once the script is over, next_frame waits until aborted.
class ScriptedCapturer final : public ScreenCapturer {
public:
    struct Step {
        std::int64_t at_us;
        Result<CapturedFrame> answer;
    };

    ScriptedCapturer(std::shared_ptr<FakeClock> clock, std::deque<Step> script)
        : clock_(std::move(clock)), script_(std::move(script)) {}

    async::Task<Status> start(std::uint32_t) override { co_return Status{}; }
    async::Task<void> stop() override { co_return; }
    DisplayInfo display_info() const override { return {}; }

    async::Task<Result<CapturedFrame>> next_frame() override {
        std::optional<Step> step;
        {
            std::lock_guard lock(mu_);
            if (!script_.empty()) {
                step.emplace(std::move(script_.front()));
                script_.pop_front();
            }
        }
        if (!step) {
            exhausted_ = true;
            co_await async::sleep_for(std::chrono::hours(1));
            co_return make_error("script over");
        }
        clock_->now_us = step->at_us;
        co_return std::move(step->answer);
    }

    // Every scripted step was answered and the pump came back for more.
    bool exhausted() const { return exhausted_; }

private:
    std::shared_ptr<FakeClock> clock_;
    std::mutex mu_;
    std::deque<Step> script_;
    std::atomic<bool> exhausted_{false};
};

inline CapturedFrame solid_frame(std::uint32_t w, std::uint32_t h, std::uint64_t ts = 1) {
    CapturedFrame f;
    f.width = w;
    f.height = h;
    f.timestamp_us = ts;
    f.data.assign(std::size_t{w} * h * 4, 0x80);
    return f;
}

}  // namespace tavrin::capture::testing
