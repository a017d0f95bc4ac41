// to_str of a list of a million random floats and of a million small integers, beside CPython
// 3.14's repr() of the same lists. The CPython side runs in a child interpreter started from here
// with the same values; its median time per repr() call is reported as a manual-time benchmark.
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "harness.h"
#include "host/lib/values.h"
#include "runtime/operations/display.h"

namespace {

constexpr size_t COUNT = 1000000;

const std::vector<double>& random_floats() {
    static const std::vector<double> values = [] {
        std::mt19937_64 random(7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        std::vector<double> v(COUNT);
        for (double& x : v) x = unit(random);
        return v;
    }();
    return values;
}

const std::vector<int64_t>& small_integers() {
    static const std::vector<int64_t> values = [] {
        std::mt19937_64 random(11);
        std::uniform_int_distribution<int64_t> range(-1000000, 1000000);
        std::vector<int64_t> v(COUNT);
        for (int64_t& n : v) n = range(random);
        return v;
    }();
    return values;
}

template <class T, class MakeValue>
vorlax::OwnedValue make_list_of(const std::vector<T>& numbers, MakeValue make_value) {
    std::vector<vorlax::OwnedValue> items;
    items.reserve(numbers.size());
    for (T n : numbers) items.push_back(vorlax::OwnedValue::adopt(make_value(n)));  // immediates own nothing
    return vorlax::host::make_list(std::move(items));
}

void to_str_list(benchmark::State& state, vorlax::Value list) {
    for (auto _ : state) {
        std::string text = vorlax::to_str(list);
        benchmark::DoNotOptimize(text.data());
    }
}

void ours_floats(benchmark::State& state) {
    static const vorlax::OwnedValue list =
        make_list_of(random_floats(), [](double x) { return vorlax::Value::from_float(x); });
    to_str_list(state, list.get());
}
BENCHMARK(ours_floats)->Unit(benchmark::kMillisecond);

void ours_integers(benchmark::State& state) {
    static const vorlax::OwnedValue list =
        make_list_of(small_integers(), [](int64_t n) { return vorlax::Value::integer(n); });
    to_str_list(state, list.get());
}
BENCHMARK(ours_integers)->Unit(benchmark::kMillisecond);

// Median seconds per repr() of the list that CPython builds from the raw values in `path`
// ('d': doubles, 'q': 64-bit integers); negative when the interpreter could not be run.
double cpython_repr_seconds(const void* data, size_t bytes, char format) {
    std::string path = "/tmp/vorlax_bench_display_" + std::to_string(getpid()) + ".bin";
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return -1;
    std::fwrite(data, 1, bytes, file);
    std::fclose(file);
    std::string command = std::string(VORLAX_PYTHON) +
                          " -c \"import struct, sys, time\n"
                          "d = open(sys.argv[1], 'rb').read()\n"
                          "values = list(struct.unpack('<%d" + format + "' % (len(d) // 8), d))\n"
                          "times = []\n"
                          "for _ in range(9):\n"
                          "    t = time.perf_counter(); s = repr(values); times.append(time.perf_counter() - t)\n"
                          "print(sorted(times)[len(times) // 2])\" " + path;
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = -1;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
        pclose(pipe);
    }
    std::remove(path.c_str());
    return seconds;
}

void report_peer(benchmark::State& state, double seconds) {
    if (seconds < 0) {
        state.SkipWithError("could not run " VORLAX_PYTHON);
        return;
    }
    for (auto _ : state) state.SetIterationTime(seconds);
}

void cpython_floats(benchmark::State& state) {
    static double seconds = cpython_repr_seconds(random_floats().data(), COUNT * sizeof(double), 'd');
    report_peer(state, seconds);
}
BENCHMARK(cpython_floats)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void cpython_integers(benchmark::State& state) {
    static double seconds = cpython_repr_seconds(small_integers().data(), COUNT * sizeof(int64_t), 'q');
    report_peer(state, seconds);
}
BENCHMARK(cpython_integers)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

VORLAX_BENCH_MAIN({{"ours_floats", "cpython_floats/iterations:1/manual_time"},
                   {"ours_integers", "cpython_integers/iterations:1/manual_time"}})
