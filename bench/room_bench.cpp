// The controller's intake path: one pointer message from the room's event
// stream through the checks and the mapping to the input handle.
#include <benchmark/benchmark.h>

#include <thread>

#include "room/doubles.h"

namespace tavrin::room {
namespace {

void BM_PointerMessageToInputHandle(benchmark::State& state) {
    testing::Harness h;
    h.share();
    auto& room = h.client->room(0)->inner();
    const auto message = testing::data(R"({"t":"mousemove","x":0.5,"y":0.25,"seq":1,"ts":2})");
    std::size_t delivered = 0;
    for (auto _ : state) {
        room.push_event(message);
        ++delivered;
        while (h.input->injected_count() < delivered) std::this_thread::yield();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(delivered));
}
BENCHMARK(BM_PointerMessageToInputHandle)->UseRealTime();

}  // namespace
}  // namespace tavrin::room

BENCHMARK_MAIN();
