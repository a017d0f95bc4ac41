// Benchmark harness: runs the registered Google Benchmarks, then prints for each declared pair the
// ratio of our time to the peer's time from the same run.
//
//   VORLAX_BENCH_MAIN({{"ours name", "peer name"}, ...})
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorlax::bench {

// Keeps every run's time per iteration (ns) by name, and still prints the usual table.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

inline int run_and_compare(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (ours / peer, lower is better):\n");
    for (const auto& [ours, peer] : pairs) {
        auto a = reporter.times.find(ours), b = reporter.times.find(peer);
        if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) continue;
        std::printf("  %-45s / %-45s = %.3f\n", ours.c_str(), peer.c_str(), a->second / b->second);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorlax::bench

#define VORLAX_BENCH_MAIN(...)                                                   \
    int main(int argc, char** argv) {                                            \
        return ::vorlax::bench::run_and_compare(argc, argv, __VA_ARGS__);        \
    }
