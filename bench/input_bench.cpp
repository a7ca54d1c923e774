// The controller-event reader's throughput, and the latency from a parsed
// event to the XTest flush: direct, and through the input thread's queue.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "input/input_event.h"
#include "input/input_thread.h"
#include "support/desktop_options.h"

namespace tavrin::input {
namespace {

using test::desktop_options;

const std::string kPayloads[] = {
    R"({"t":"mousemove","x":0.4213,"y":0.7781,"seq":123456,"ts":1765432100123})",
    R"({"t":"keydown","code":"KeyA","key":"a","mods":{"ctrl":false,"shift":false,"alt":false,"meta":false},"seq":7,"ts":1765432100123})",
    R"({"t":"paste","text":"Zażółć gęślą jaźń — \u20ac 100","mode":"clipboard","seq":9,"ts":1765432100123})",
};

void BM_ReadInputEvent(benchmark::State& state) {
    const std::string& payload = kPayloads[state.range(0)];
    for (auto _ : state) {
        auto event = read_input_event(payload);
        benchmark::DoNotOptimize(event);
    }
    state.SetItemsProcessed(state.iterations());
    // size() counts UTF-8 bytes, not characters, so the paste payload's accented letters weigh two
    // bytes each in the rate.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload.size()));
}
BENCHMARK(BM_ReadInputEvent)->DenseRange(0, 2)->ArgNames({"payload"});

// The desktop injector called directly: map, clamp, XTestFakeMotionEvent, XFlush.
void BM_InjectMoveDirect(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("DISPLAY not set");
        return;
    }
    DesktopInjector injector(desktop_options());
    // Done ahead of the loop, so the engine's set-up stays out of the time per move and a failure
    // ends the run before the first inject.
    if (!injector.ensure_input_engine().ok()) {
        state.SkipWithError("no input engine");
        return;
    }
    const DisplayRect rect{0, 0, 1920, 1080};
    std::uint32_t seq = 0;
    for (auto _ : state) {
        // f is taken before ++seq, so the first event carries position 0 and seq 1. It climbs in
        // steps of 0.001 to 0.999 and wraps to 0, so two moves in a row never ask for the same
        // point.
        const float f = static_cast<float>(seq % 1000) / 1000.0f;
        auto st = injector.inject(MouseMove{f, f, ++seq, 0}, rect);
        benchmark::DoNotOptimize(st);
    }
    injector.end_session();
}
BENCHMARK(BM_InjectMoveDirect)->Unit(benchmark::kMicrosecond);

// Wraps the desktop injector to tell the benchmark when the flush is done.
class Signalling final : public InjectorBackend {
public:
    Signalling(std::shared_ptr<std::atomic<std::uint64_t>> done) : done_(std::move(done)) {}
    Status inject(const InputEvent& e, const DisplayRect& r) override {
        Status st = inner_.inject(e, r);
        // Counted after the inner call returns and whatever its status, so a failed inject still
        // releases the benchmark's waiting loop. The release pairs with the acquire load there.
        done_->fetch_add(1, std::memory_order_release);
        return st;
    }
    std::optional<platform::Point> location() override { return inner_.location(); }
    void end_session() override { inner_.end_session(); }
    bool permission_pending() override { return inner_.permission_pending(); }

private:
    DesktopInjector inner_{desktop_options()};
    // Shared with the benchmark, which goes on reading the counter after this object has been
    // handed to the input thread.
    std::shared_ptr<std::atomic<std::uint64_t>> done_;
};

// From the handle's inject (the room loop's side) to the XTest flush on the input thread.
void BM_InjectMoveThroughThread(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("DISPLAY not set");
        return;
    }
    auto done = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto handle = start_input_thread_with(std::make_unique<Signalling>(done), std::make_shared<diag::PipelineStats>());
    const DisplayRect rect{0, 0, 1920, 1080};
    std::uint64_t sent = 0;
    for (auto _ : state) {
        const float f = static_cast<float>(sent % 1000) / 1000.0f;
        const auto start = std::chrono::steady_clock::now();
        (void)handle->inject(MouseMove{f, f, static_cast<std::uint32_t>(++sent), 0}, rect);
        // Spins instead of sleeping, so no wake-up delay is added to the latency. Waiting for the
        // count to reach sent keeps one event in flight at a time: the figure is a single event's
        // trip, not the queue's throughput.
        while (done->load(std::memory_order_acquire) < sent) {
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    handle->end_session();
}
BENCHMARK(BM_InjectMoveThroughThread)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavrin::input

BENCHMARK_MAIN();
