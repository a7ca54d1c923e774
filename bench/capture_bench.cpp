// Per-frame cost of the capture pipeline at 1920x1080: libyuv's conversion
// alone (the floor, back to back and at the capture's pace), push_frame of a
// packed frame, capture + conversion + hand-over of a changed screen through
// the real X11 capturer, and one tick of an unchanged screen.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "capture/desktop_capturer.h"
#include "capture/frame_conversion.h"
#include "lib/async/block_on.h"

// Xlib defines Status as a macro: the code below says Result<void>.
#include <X11/Xlib.h>

namespace tavrin::capture {
namespace {

class NullSink final : public VideoSink {
public:
    Result<void> capture_frame(const VideoFrame& frame) override {
        benchmark::DoNotOptimize(frame.buffer.y()[0]);
        return {};
    }
};

void BM_PushFrame1080p(benchmark::State& state) {
    CapturedFrame frame;
    frame.width = 1920;
    frame.height = 1080;
    frame.timestamp_us = 1;
    frame.data.resize(std::size_t{1920} * 1080 * 4);
    for (std::size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = static_cast<std::uint8_t>(i * 31);
    NullSink sink;
    I420Pair pair;
    for (auto _ : state) {
        if (!push_frame(sink, frame, pair)) state.SkipWithError("push_frame failed");
    }
}
BENCHMARK(BM_PushFrame1080p)->Unit(benchmark::kMillisecond);

// The floor: libyuv's conversion alone, from a packed frame into a reused picture.
void BM_Floor_ARGBToI420_1080p(benchmark::State& state) {
    std::vector<std::uint8_t> bgra(std::size_t{1920} * 1080 * 4);
    for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<std::uint8_t>(i * 31);
    I420Buffer out(1920, 1080);
    for (auto _ : state) {
        if (!convert_to_i420(bgra.data(), 1920 * 4, out)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.y()[0]);
    }
}
BENCHMARK(BM_Floor_ARGBToI420_1080p)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The same conversion once per 1/24 s, as the capture thread does it: after
// each pause the caches and the core's clock are no longer warm, which
// costs the conversion alone well above its back-to-back figure here.
void BM_Floor_ARGBToI420_1080p_At24fps(benchmark::State& state) {
    std::vector<std::uint8_t> bgra(std::size_t{1920} * 1080 * 4);
    for (std::size_t i = 0; i < bgra.size(); ++i) bgra[i] = static_cast<std::uint8_t>(i * 31);
    I420Buffer out(1920, 1080);
    auto tick = std::chrono::steady_clock::now();
    for (auto _ : state) {
        tick += std::chrono::microseconds(41'667);
        std::this_thread::sleep_until(tick);
        if (!convert_to_i420(bgra.data(), 1920 * 4, out)) state.SkipWithError("conversion failed");
        benchmark::DoNotOptimize(out.y()[0]);
    }
}
BENCHMARK(BM_Floor_ARGBToI420_1080p_At24fps)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond)
    ->Iterations(120)->Repetitions(5)->ReportAggregatesOnly(true);

// Paints the whole screen a new colour on a connection of its own and waits
// until the server has done it, so the next capture sees a changed screen.
class ScreenPainter {
public:
    ScreenPainter() : dpy_(XOpenDisplay(nullptr)) {
        if (dpy_) gc_ = XCreateGC(dpy_, DefaultRootWindow(dpy_), 0, nullptr);
    }
    ~ScreenPainter() {
        if (dpy_) {
            XFreeGC(dpy_, gc_);
            XCloseDisplay(dpy_);
        }
    }
    void paint() {
        XSetForeground(dpy_, gc_, (colour_ += 0x010203) & 0xFFFFFF);
        const int s = DefaultScreen(dpy_);
        XFillRectangle(dpy_, DefaultRootWindow(dpy_), gc_, 0, 0, DisplayWidth(dpy_, s), DisplayHeight(dpy_, s));
        XSync(dpy_, False);
    }

private:
    Display* dpy_;
    GC gc_{};
    unsigned long colour_ = 0;
};

// One iteration: (change the screen,) wait for the next captured frame,
// hand it over. Process CPU time, so the capture thread counts too; the
// painting is the test's, not ours, and stays out. The capture's interval
// paces a changed screen; an unchanged one is paced here, at the same rate.
void capture_and_hand_over(benchmark::State& state, bool changing) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("DISPLAY unset");
        return;
    }
    DesktopCapturer capturer(platform::Displays::create().value(), platform::ScreenCaptureLibrary::create().value(),
                             std::make_shared<SelectedDisplay>(), std::make_shared<diag::PipelineStats>());
    if (!async::block_on(capturer.start(static_cast<std::uint32_t>(state.range(0))))) {
        state.SkipWithError("capture start failed");
        return;
    }
    ScreenPainter painter;
    NullSink sink;
    I420Pair pair;
    (void)async::block_on(capturer.next_frame());  // the first read is never "unchanged"
    const auto interval = std::chrono::microseconds(1'000'000 / state.range(0));
    auto tick = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (changing) {
            state.PauseTiming();
            painter.paint();
            state.ResumeTiming();
        } else {
            std::this_thread::sleep_until(tick += interval);
        }
        auto frame = async::block_on(capturer.next_frame());
        if (!frame || !push_frame(sink, *frame, pair)) state.SkipWithError("frame failed");
    }
    async::block_on(capturer.stop());
    state.counters["frame_px"] = static_cast<double>(capturer.display_info().width) * capturer.display_info().height;
}

void BM_CaptureConvertHandOver(benchmark::State& state) { capture_and_hand_over(state, true); }
void BM_UnchangedScreenTick(benchmark::State& state) { capture_and_hand_over(state, false); }

BENCHMARK(BM_CaptureConvertHandOver)->Arg(24)->Arg(60)->MeasureProcessCPUTime()->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Iterations(120)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_UnchangedScreenTick)->Arg(60)->MeasureProcessCPUTime()->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Iterations(120)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tavrin::capture

BENCHMARK_MAIN();
