// Per-frame cost of the capture pipeline at 1920x1080: conversion alone, and
// capture + conversion + hand-over through the real X11 capturer (process CPU
// time, so the capture thread counts too).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "capture/desktop_capturer.h"
#include "capture/frame_conversion.h"
#include "lib/async/block_on.h"

namespace tavrin::capture {
namespace {

class NullSink final : public VideoSink {
public:
    Status capture_frame(const VideoFrame& frame) override {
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

// One iteration: wait for the next captured frame, convert it, hand it over.
void BM_CaptureConvertHandOver(benchmark::State& state) {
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
    NullSink sink;
    I420Pair pair;
    for (auto _ : state) {
        auto frame = async::block_on(capturer.next_frame());
        if (!frame || !push_frame(sink, *frame, pair)) state.SkipWithError("frame failed");
    }
    async::block_on(capturer.stop());
    state.counters["frame_px"] = static_cast<double>(capturer.display_info().width) * capturer.display_info().height;
}
BENCHMARK(BM_CaptureConvertHandOver)->Arg(24)->Arg(60)->MeasureProcessCPUTime()->UseRealTime()
    ->Unit(benchmark::kMillisecond)->Iterations(240)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace tavrin::capture

BENCHMARK_MAIN();
