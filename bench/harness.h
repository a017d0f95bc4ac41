// Benchmark harness: runs the registered Google Benchmarks, then prints for each declared pair the
// ratio of our time to the peer's time from the same run.
//
//   VORLAX_BENCH_MAIN({{"ours name", "peer name"}, ...})
//
// The ratios close the output in one fixed form that scripts/bench.sh collects from every
// benchmark, C++ or Python:
//
//   ratios (ours / peer, lower is better):
//     <ours> / <peer> = <ratio>
//
// A benchmark may add rows of its own in the same form under a heading of its own after them
// (ExtraRows: bench_scaling's growth exponents), which scripts/bench.sh collects too.
//
// The table is coloured only when standard output is a terminal.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vorlax::bench {

// A fresh folder under the system's temporary folder (`prefix` then six random characters) for the
// input files a benchmark writes, removed with everything in it when the object goes.
class TemporaryFolder {
public:
    explicit TemporaryFolder(const char* prefix) {
        std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        m_path = pattern;
    }
    ~TemporaryFolder() { std::filesystem::remove_all(m_path); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The path of a library the benchmark loads: `built` (the build's own file), or the file of the
// same name in the folder VORLAX_BENCH_LIB_DIR names, so that one set of benchmark programs can
// measure the libraries of an earlier build side by side with the current ones.
inline std::string library_path(const char* built) {
    const char* folder = std::getenv("VORLAX_BENCH_LIB_DIR");
    if (folder == nullptr || *folder == '\0') return built;
    std::string path = built;
    return std::string(folder) + "/" + path.substr(path.find_last_of('/') + 1);
}

// Points file descriptor 1 at /dev/null for the life of the object.
class StdoutToDevNull {
public:
    StdoutToDevNull() {
        std::fflush(stdout);
        m_saved = dup(1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~StdoutToDevNull() {
        dup2(m_saved, 1);
        close(m_saved);
    }

private:
    int m_saved;
};

// Keeps every run's time per iteration (ns) by name, and still prints the usual table.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// Rows of a benchmark's own after the ratios, in the same form under their own heading (see
// bench_scaling.cpp): `rows(times)` answers them from the recorded times, and `before(times)` may
// print anything else first (a table without " = " in it, which scripts/bench.sh would collect).
struct ExtraRows {
    const char* heading = nullptr;
    std::function<std::vector<std::pair<std::string, double>>(const std::map<std::string, double>&)> rows;
    std::function<void(const std::map<std::string, double>&)> before;
};

inline int run_and_compare(int argc, char** argv, const std::vector<std::pair<std::string, std::string>>& pairs,
                           const ExtraRows& extra = {}) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (extra.before) extra.before(reporter.times);
    std::printf("\nratios (ours / peer, lower is better):\n");
    for (const auto& [ours, peer] : pairs) {
        auto a = reporter.times.find(ours), b = reporter.times.find(peer);
        if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) continue;
        std::printf("  %s / %s = %.3f\n", ours.c_str(), peer.c_str(), a->second / b->second);
    }
    if (extra.rows) {
        std::printf("\n%s:\n", extra.heading);
        for (const auto& [name, value] : extra.rows(reporter.times)) std::printf("  %s = %.3f\n", name.c_str(), value);
    }
    benchmark::Shutdown();
    return 0;
}

}  // namespace vorlax::bench

#define VORLAX_BENCH_MAIN(...)                                                   \
    int main(int argc, char** argv) {                                            \
        return ::vorlax::bench::run_and_compare(argc, argv, __VA_ARGS__);        \
    }
