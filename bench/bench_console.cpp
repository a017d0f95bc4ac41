// io.print of small integers to /dev/null through the io plug-in's descriptor, as the VM calls it,
// beside the floor of one write(2) per line and beside stdio's fprintf on a line-buffered stream;
// and print(x, end='') calls, which only fill the buffer, beside fprintf without a newline and
// beside the floor of such a call: taking and giving back the stream's lock (a recursive mutex),
// which every call must do.
//
// Standard output is pointed at /dev/null while each benchmark runs and restored before its
// result is reported. The machine is shared, so beside the plain runs of a million calls each, the
// three line printers also run in alternating rounds (drift hits all three alike), and the best
// round of each is reported as a manual-time benchmark.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <string>

#include <pthread.h>

#include "harness.h"
#include "host/lib/plugin_host.h"
#include "host/lib/values.h"

namespace {

using vorlax::bench::StdoutToDevNull;

constexpr int64_t CALLS = 1000000;

const vorlax::PluginDescriptor& io() {
    static const vorlax::PluginDescriptor* descriptor = [] {
        auto plugin = vorlax::host::Plugin::open(vorlax::bench::library_path(VORLAX_IO_LIBRARY));
        if (!plugin) {
            std::fprintf(stderr, "cannot load the io library: %s\n", vorlax::failure_text(plugin.error()).c_str());
            std::exit(1);
        }
        return &std::move(plugin).value().release()->descriptor();  // kept loaded for the whole run
    }();
    return *descriptor;
}

void check(const vorlax::CallResult& result) {
    if (result.status != vorlax::STATUS_OK) {
        std::fprintf(stderr, "print failed: %s\n", result.message);
        std::exit(1);
    }
}

// ---- one line per call ------------------------------------------------------------------------

inline void print_line(const vorlax::PluginDescriptor& d, int64_t i) {
    vorlax::ValueWord word = vorlax::Value::integer(i % 1000).bits();
    check(d.call("print", &word, 1, nullptr, nullptr, 0));
}

inline void write_line(int64_t i) {
    char line[24];
    char* end = std::to_chars(line, line + sizeof line, i % 1000).ptr;
    *end++ = '\n';
    if (::write(1, line, static_cast<size_t>(end - line)) < 0) std::abort();
}

FILE* line_buffered_stdout() {
    FILE* out = fdopen(dup(1), "w");
    setvbuf(out, nullptr, _IOLBF, 1024);
    return out;
}

void print_int(benchmark::State& state) {
    const vorlax::PluginDescriptor& d = io();
    StdoutToDevNull redirect;
    int64_t i = 0;
    for (auto _ : state) print_line(d, i++);
}
BENCHMARK(print_int)->Iterations(CALLS);

void write_syscall_per_line(benchmark::State& state) {
    StdoutToDevNull redirect;
    int64_t i = 0;
    for (auto _ : state) write_line(i++);
}
BENCHMARK(write_syscall_per_line)->Iterations(CALLS);

void stdio_fprintf_line_buffered(benchmark::State& state) {
    StdoutToDevNull redirect;
    FILE* out = line_buffered_stdout();
    int i = 0;
    for (auto _ : state) std::fprintf(out, "%d\n", i++ % 1000);
    std::fclose(out);
}
BENCHMARK(stdio_fprintf_line_buffered)->Iterations(CALLS);

// ---- the same three in alternating rounds ---------------------------------------------------------

struct BestRounds {
    double print, write, stdio;  // seconds per call in the best round of each
};

const BestRounds& alternating_rounds() {
    static const BestRounds best = [] {
        constexpr int ROUNDS = 50;
        constexpr int64_t PER_ROUND = CALLS / ROUNDS;
        const vorlax::PluginDescriptor& d = io();
        StdoutToDevNull redirect;
        FILE* out = line_buffered_stdout();
        BestRounds rounds = {1e9, 1e9, 1e9};
        auto time_round = [](double& best, auto&& line) {
            auto start = std::chrono::steady_clock::now();
            for (int64_t i = 0; i < PER_ROUND; ++i) line(i);
            std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count() / PER_ROUND);
        };
        for (int round = 0; round < ROUNDS; ++round) {
            time_round(rounds.print, [&](int64_t i) { print_line(d, i); });
            time_round(rounds.write, [](int64_t i) { write_line(i); });
            time_round(rounds.stdio, [&](int64_t i) { std::fprintf(out, "%d\n", static_cast<int>(i % 1000)); });
        }
        std::fclose(out);
        return rounds;
    }();
    return best;
}

void report(benchmark::State& state, double seconds) {
    for (auto _ : state) state.SetIterationTime(seconds);
}

void print_int_best_round(benchmark::State& state) { report(state, alternating_rounds().print); }
void write_syscall_best_round(benchmark::State& state) { report(state, alternating_rounds().write); }
void stdio_fprintf_best_round(benchmark::State& state) { report(state, alternating_rounds().stdio); }
BENCHMARK(print_int_best_round)->UseManualTime()->Iterations(1);
BENCHMARK(write_syscall_best_round)->UseManualTime()->Iterations(1);
BENCHMARK(stdio_fprintf_best_round)->UseManualTime()->Iterations(1);

// ---- no newline: the text only fills the buffer -------------------------------------------------

void print_int_end_empty(benchmark::State& state) {
    const vorlax::PluginDescriptor& d = io();
    StdoutToDevNull redirect;
    static const vorlax::OwnedValue empty = vorlax::host::make_str("");
    const char* names[] = {"end"};
    const vorlax::ValueWord values[] = {empty.get().bits()};
    int64_t i = 0;
    for (auto _ : state) {
        vorlax::ValueWord word = vorlax::Value::integer(i++ % 1000).bits();
        check(d.call("print", &word, 1, names, values, 1));
    }
    check(d.call("print", nullptr, 0, nullptr, nullptr, 0));  // the one newline
}
BENCHMARK(print_int_end_empty)->Iterations(CALLS);

void stdio_fprintf_no_newline(benchmark::State& state) {
    StdoutToDevNull redirect;
    FILE* out = fdopen(dup(1), "w");
    setvbuf(out, nullptr, _IOLBF, 1024);
    int i = 0;
    for (auto _ : state) std::fprintf(out, "%d", i++ % 1000);
    std::fputc('\n', out);
    std::fclose(out);
}
BENCHMARK(stdio_fprintf_no_newline)->Iterations(CALLS);

void print_12345_end_empty(benchmark::State& state) {
    const vorlax::PluginDescriptor& d = io();
    StdoutToDevNull redirect;
    static const vorlax::OwnedValue empty = vorlax::host::make_str("");
    const char* names[] = {"end"};
    const vorlax::ValueWord values[] = {empty.get().bits()};
    const vorlax::ValueWord word = vorlax::Value::integer(12345).bits();
    for (auto _ : state) check(d.call("print", &word, 1, names, values, 1));
    check(d.call("print", nullptr, 0, nullptr, nullptr, 0));  // the one newline
}
BENCHMARK(print_12345_end_empty)->Iterations(CALLS);

void stdio_fprintf_12345_no_newline(benchmark::State& state) {
    StdoutToDevNull redirect;
    FILE* out = line_buffered_stdout();
    for (auto _ : state) std::fprintf(out, "%d", 12345);
    std::fputc('\n', out);
    std::fclose(out);
}
BENCHMARK(stdio_fprintf_12345_no_newline)->Iterations(CALLS);

// The floor under print(12345, end=''): its 5 bytes copied by the C library's memcpy (a call: the
// size is not known to the compiler) into a buffer that fills and starts over like the stream's.
void memcpy_5_bytes_floor(benchmark::State& state) {
    static char buffer[1024];
    size_t length = 0;
    const char* text = "12345";
    size_t size = 5;
    for (auto _ : state) {
        benchmark::DoNotOptimize(size);
        if (length + size > sizeof buffer) length = 0;
        std::memcpy(buffer + length, text, size);
        length += size;
        benchmark::ClobberMemory();
    }
}
BENCHMARK(memcpy_5_bytes_floor)->Iterations(CALLS);

// ---- the floor under a call: its lock ----------------------------------------------------------

void pthread_recursive_mutex_lock_and_unlock(benchmark::State& state) {
    pthread_mutex_t mutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
    for (auto _ : state) {
        pthread_mutex_lock(&mutex);
        benchmark::ClobberMemory();
        pthread_mutex_unlock(&mutex);
    }
}
BENCHMARK(pthread_recursive_mutex_lock_and_unlock)->Iterations(CALLS);

}  // namespace

VORLAX_BENCH_MAIN({
    {"print_int/iterations:1000000", "write_syscall_per_line/iterations:1000000"},
    {"print_int/iterations:1000000", "stdio_fprintf_line_buffered/iterations:1000000"},
    {"print_int_best_round/iterations:1/manual_time", "write_syscall_best_round/iterations:1/manual_time"},
    {"print_int_best_round/iterations:1/manual_time", "stdio_fprintf_best_round/iterations:1/manual_time"},
    {"print_int_end_empty/iterations:1000000", "stdio_fprintf_no_newline/iterations:1000000"},
    {"print_12345_end_empty/iterations:1000000", "stdio_fprintf_12345_no_newline/iterations:1000000"},
    {"print_12345_end_empty/iterations:1000000", "pthread_recursive_mutex_lock_and_unlock/iterations:1000000"},
    {"print_12345_end_empty/iterations:1000000", "memcpy_5_bytes_floor/iterations:1000000"},
})
