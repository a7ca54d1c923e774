// The plugin feed's entity decoding over texts that a hostile feed could
// send: a run of "&" (each one the start of a possible entity, none ended)
// against plain text and against text full of real entities, at 1 and 4 MiB.
// After the table, the time per MiB of each against plain text of the same
// size, and of 4 MiB against 1 MiB: a decoder that searched for ";" from every
// "&" grew with the square of the size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "plugin/plugin_feed.h"

namespace tavrin::plugin {
namespace {

constexpr std::int64_t kMiB = 1 << 20;

enum Kind { Plain = 0, Ampersands = 1, Entities = 2 };
const char* const kKindNames[] = {"plain", "ampersands", "entities"};

std::string text_of(Kind kind, std::size_t size) {
    switch (kind) {
        case Plain: return std::string(size, 'a');
        case Ampersands: return std::string(size, '&');
        case Entities: {
            std::string out;
            while (out.size() + 8 <= size) out += "&amp;#x;";  // "&amp;" decoded, "&#x;" kept
            out.resize(size, 'a');
            return out;
        }
    }
    return {};
}

void BM_DecodeEntities(benchmark::State& state) {
    const auto kind = static_cast<Kind>(state.range(0));
    const std::string text = text_of(kind, static_cast<std::size_t>(state.range(1) * kMiB));
    for (auto _ : state) {
        std::string out = decode_xml_entities(text);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel(kKindNames[kind]);
}
BENCHMARK(BM_DecodeEntities)
    ->ArgsProduct({{Plain, Ampersands, Entities}, {1, 4}})
    ->ArgNames({"kind", "MiB"})
    ->Unit(benchmark::kMillisecond);

// The console table, then the ratios of the mean times per MiB.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "mean") continue;
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes == run.counters.end() || bytes->second.value <= 0) continue;
            seconds_per_mib_[run.run_name.args] = static_cast<double>(kMiB) / bytes->second.value;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        auto at = [&](Kind kind, int mib) -> double {
            const std::string key = "kind:" + std::to_string(kind) + "/MiB:" + std::to_string(mib);
            const auto it = seconds_per_mib_.find(key);
            return it == seconds_per_mib_.end() ? 0 : it->second;
        };
        std::printf("\ntime per MiB against plain text of the same size:\n");
        for (int mib : {1, 4}) {
            for (Kind kind : {Ampersands, Entities}) {
                if (at(Plain, mib) > 0 && at(kind, mib) > 0) {
                    std::printf("  %-10s %d MiB: %6.2f x plain\n", kKindNames[kind], mib, at(kind, mib) / at(Plain, mib));
                }
            }
        }
        std::printf("time per MiB at 4 MiB against 1 MiB (1.0: linear):\n");
        for (Kind kind : {Plain, Ampersands, Entities}) {
            if (at(kind, 1) > 0 && at(kind, 4) > 0) {
                std::printf("  %-10s %6.2f\n", kKindNames[kind], at(kind, 4) / at(kind, 1));
            }
        }
    }

private:
    std::map<std::string, double> seconds_per_mib_;
};

}  // namespace
}  // namespace tavrin::plugin

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    tavrin::plugin::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
