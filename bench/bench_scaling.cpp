// How the time per element grows with the size: 10^4, 10^5, 10^6 and 10^7 elements of
//
//   to_str_list, print_list   to_str of a list of mixed values, and io.print of it (to /dev/null,
//                             through the io library's descriptor, as the VM calls it)
//   to_str_dict, print_dict   the same for a dict of string keys and mixed values
//   cpython_list, cpython_dict   CPython 3.14's repr() of the same list or dict plus its write to
//                             a text file on /dev/null (a child interpreter started from here,
//                             one per size, building the same values)
//   readline, getline         io's readline over a file of that many lines (the stand-in host's
//                             strings, each released), and a glibc getline loop over the same file
//   memo_store, unordered_map memo_store filling a new thread's table with that many pairs, and
//                             std::unordered_map filled from empty with the same pairs
//
// The mixed values, element i: i % 4 == 0 the integer i, 1 the float i + 0.25, 2 the string
// "s<i>", 3 None when i % 8 == 3 else True; dict key i is "key<i>". Both sides display the same
// text (checked: its length is compared).
//
// Every benchmark reports the best of several rounds, as time per element. After Google
// Benchmark's table the program prints the scaling table, then the ratios of the rows that have a
// peer at each size, then the growth exponents:
//
//   exponent(row, n) = log10(T(10n) / T(n)), T the row's total time for n elements
//                    = 1 + log10(t(10n) / t(n)), t the time per element
//
// 1.00 is linear; 1.30 means ten times the elements took twenty times as long.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "harness.h"
#include "memo_pairs.h"
#include "host/lib/plugin_host.h"
#include "host/lib/values.h"
#include "runtime/operations/display.h"
#include "vorlax/plugin.h"

namespace {

using namespace vorlax;
namespace fs = std::filesystem;

constexpr size_t SIZES[] = {10000, 100000, 1000000, 10000000};

// Rounds per size: more for the small sizes, whose rounds are short.
int rounds_for(size_t n) { return n <= 10000 ? 40 : n <= 100000 ? 12 : n <= 1000000 ? 5 : 3; }

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of `rounds_for(n)` runs of `round` (which answers its own seconds), per element.
template <class Round>
double best_per_element(size_t n, Round round) {
    double best = std::numeric_limits<double>::infinity();
    for (int r = 0; r < rounds_for(n); ++r) best = std::min(best, round());
    return best / static_cast<double>(n);
}

template <class Body>
double timed(Body body) {
    auto start = std::chrono::steady_clock::now();
    body();
    return seconds_since(start);
}

const host::Plugin& io() {
    static std::unique_ptr<host::Plugin> plugin = [] {
        auto loaded = host::Plugin::open(bench::library_path(VORLAX_IO_LIBRARY));
        if (!loaded) {
            std::fprintf(stderr, "cannot load the io library: %s\n", failure_text(loaded.error()).c_str());
            std::exit(1);
        }
        return std::move(loaded).value();
    }();
    return *plugin;
}

// ---- the values -------------------------------------------------------------------------------

OwnedValue mixed_value(size_t i) {
    switch (i % 4) {
    case 0: return OwnedValue::adopt(Value::integer(static_cast<int64_t>(i)));
    case 1: return OwnedValue::adopt(Value::from_float(static_cast<double>(i) + 0.25));
    case 2: {
        std::string text = std::to_string(i);
        text.insert(text.begin(), 's');
        return host::make_str(text);
    }
    default: return OwnedValue::adopt(i % 8 == 3 ? Value::nil() : Value::boolean(true));
    }
}

// The same in CPython, and the timing of repr() plus the write: one line per run, "<seconds>
// <length of the text>" of the best round.
constexpr const char* PEER_SCRIPT = R"(import math, os, sys, time
kind, n, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
def value(i):
    r = i % 4
    if r == 0: return i
    if r == 1: return i + 0.25
    if r == 2: return 's' + str(i)
    return None if i % 8 == 3 else True
if kind == 'dict':
    obj = {'key' + str(i): value(i) for i in range(n)}
else:
    obj = [value(i) for i in range(n)]
out = open(os.devnull, 'w')
best = math.inf
for _ in range(rounds):
    t = time.perf_counter()
    s = repr(obj)
    out.write(s)
    out.write('\n')
    out.flush()
    best = min(best, time.perf_counter() - t)
print(best, len(s))
)";

// The collection of one kind and size, made on first use and kept until another is asked for.
struct Made {
    char kind = 0;  // 'l' list, 'd' dict
    size_t n = 0;
    OwnedValue value;
};

Value collection(char kind, size_t n) {
    static Made made;
    if (made.kind == kind && made.n == n) return made.value.get();
    made.value = OwnedValue();
    std::vector<OwnedValue> values;
    values.reserve(n);
    for (size_t i = 0; i < n; ++i) values.push_back(mixed_value(i));
    if (kind == 'l') {
        made.value = host::make_list(std::move(values));
    } else {
        std::vector<OwnedValue> keys;
        keys.reserve(n);
        for (size_t i = 0; i < n; ++i) keys.push_back(host::make_str("key" + std::to_string(i)));
        Result<OwnedValue> dict = try_make_dict(std::move(keys), std::move(values));
        if (!dict) std::abort();
        made.value = std::move(dict).value();
    }
    made.kind = kind;
    made.n = n;
    return made.value.get();
}

// The length of our text of each collection, to compare with CPython's.
std::map<std::string, size_t>& text_lengths() {
    static std::map<std::string, size_t> lengths;
    return lengths;
}

void to_str_rows(benchmark::State& state, char kind, size_t n) {
    Value v = collection(kind, n);
    size_t length = 0;
    double t = best_per_element(n, [&] {
        return timed([&] {
            std::string text = to_str(v);
            length = text.size();
            benchmark::DoNotOptimize(text.data());
        });
    });
    text_lengths()[std::string(1, kind) + std::to_string(n)] = length;
    for (auto _ : state) state.SetIterationTime(t);
}

void print_rows(benchmark::State& state, char kind, size_t n) {
    Value v = collection(kind, n);
    const PluginDescriptor& d = io().descriptor();
    double t;
    {
        bench::StdoutToDevNull redirect;
        t = best_per_element(n, [&] {
            return timed([&] {
                ValueWord word = v.bits();
                CallResult result = d.call("print", &word, 1, nullptr, nullptr, 0);
                if (result.status != STATUS_OK) std::abort();
            });
        });
    }
    for (auto _ : state) state.SetIterationTime(t);
}

void cpython_rows(benchmark::State& state, char kind, size_t n) {
    std::string script = (fs::temp_directory_path() / ("vorlax_bench_scaling_" + std::to_string(getpid()) + ".py")).string();
    FILE* file = std::fopen(script.c_str(), "w");
    if (file == nullptr) std::abort();
    std::fputs(PEER_SCRIPT, file);
    std::fclose(file);
    std::string command = std::string(VORLAX_PYTHON) + " " + script + (kind == 'l' ? " list " : " dict ") +
                          std::to_string(n) + " " + std::to_string(rounds_for(n));
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = -1;
    size_t length = 0;
    if (pipe != nullptr) {
        if (std::fscanf(pipe, "%lf %zu", &seconds, &length) != 2) seconds = -1;
        pclose(pipe);
    }
    std::remove(script.c_str());
    if (seconds < 0) {
        state.SkipWithError("could not run " VORLAX_PYTHON);
        return;
    }
    auto ours = text_lengths().find(std::string(1, kind) + std::to_string(n));
    if (ours != text_lengths().end() && ours->second != length) {
        std::fprintf(stderr, "the texts differ in length: ours %zu, CPython's %zu\n", ours->second, length);
    }
    for (auto _ : state) state.SetIterationTime(seconds / static_cast<double>(n));
}

// ---- readline ---------------------------------------------------------------------------------

// The files of lines, one per size, written on first use and removed when the program ends.
class LineFiles {
public:
    std::string of(size_t n) {
        std::string path = (m_dir.path() / (std::to_string(n) + ".txt")).string();
        if (!fs::exists(path)) {
            FILE* out = std::fopen(path.c_str(), "w");
            for (size_t i = 0; i < n; ++i) std::fprintf(out, "%zu: a line of text\n", i);
            std::fclose(out);
        }
        return path;
    }

private:
    bench::TemporaryFolder m_dir{"vorlax-bench-scaling-"};
};

LineFiles& line_files() {
    static LineFiles files;
    return files;
}

void readline_rows(benchmark::State& state, size_t n) {
    const std::string path = line_files().of(n);
    const PluginDescriptor& d = io().descriptor();
    const OwnedValue name = host::make_str(path);
    double t = best_per_element(n, [&] {
        return timed([&] {
            ValueWord word = name.get().bits();
            CallResult opened = d.call("open", &word, 1, nullptr, nullptr, 0);
            if (opened.status != STATUS_OK || opened.kind != KIND_HANDLE) std::abort();
            size_t lines = 0;
            for (;;) {
                CallResult line = d.call_method(opened.value, "readline", nullptr, 0, nullptr, nullptr, 0);
                if (line.status != STATUS_OK) std::abort();
                const OwnedValue text = OwnedValue::adopt(Value::from_bits(line.value));
                if (text.get().body_as<StrBody>()->text.length == 0) break;
                ++lines;
            }
            d.release(opened.value);
            if (lines != n) std::abort();
        });
    });
    for (auto _ : state) state.SetIterationTime(t);
}

void getline_rows(benchmark::State& state, size_t n) {
    const std::string path = line_files().of(n);
    double t = best_per_element(n, [&] {
        return timed([&] {
            FILE* in = std::fopen(path.c_str(), "re");
            char* line = nullptr;
            size_t capacity = 0;
            size_t lines = 0;
            while (getline(&line, &capacity, in) > 0) {
                benchmark::DoNotOptimize(line);
                ++lines;
            }
            std::free(line);
            std::fclose(in);
            if (lines != n) std::abort();
        });
    });
    for (auto _ : state) state.SetIterationTime(t);
}

// ---- memo_store -------------------------------------------------------------------------------
//
// A thread's memo table is never emptied, so every fill runs on a thread of its own, whose table
// is made by a first lookup before the clock starts (as bench_memo's fills).

using bench::Key;
using bench::mix;
using bench::SipPairHash;

std::vector<Key> fill_keys(size_t n) {
    std::vector<Key> keys(n);
    for (size_t i = 0; i < n; ++i) keys[i] = {mix(7 * i + 3), mix(7 * i + 5)};
    return keys;
}

struct Memo {
    decltype(&memo_lookup) lookup;
    decltype(&memo_store) store;
};

const Memo& memo() {
    static const Memo functions = [] {
        Memo loaded{};
        loaded.lookup = bench::load_memo(bench::library_path(VORLAX_IO_LIBRARY), loaded.store);
        return loaded;
    }();
    return functions;
}

template <class Fill>
double on_new_thread(Fill fill) {
    double seconds = 0;
    std::thread([&] { seconds = fill(); }).join();
    return seconds;
}

void memo_store_rows(benchmark::State& state, size_t n) {
    const std::vector<Key> keys = fill_keys(n);
    const Memo& m = memo();
    double t = best_per_element(n, [&] {
        return on_new_thread([&] {
            if (m.lookup(1, 2) != -1) std::abort();  // makes this thread's (empty) table
            double took = timed([&] {
                for (size_t i = 0; i < n; ++i) m.store(keys[i].key1, keys[i].key2, static_cast<int64_t>(i));
            });
            if (m.lookup(keys[n / 2].key1, keys[n / 2].key2) != static_cast<int64_t>(n / 2)) std::abort();
            return took;
        });
    });
    for (auto _ : state) state.SetIterationTime(t);
}

void unordered_map_rows(benchmark::State& state, size_t n) {
    const std::vector<Key> keys = fill_keys(n);
    double t = best_per_element(n, [&] {
        return on_new_thread([&] {
            std::unordered_map<Key, int64_t, SipPairHash> map;
            double took = timed([&] {
                for (size_t i = 0; i < n; ++i) map[keys[i]] = static_cast<int64_t>(i);
            });
            if (map.at(keys[n / 2]) != static_cast<int64_t>(n / 2)) std::abort();
            return took;
        });
    });
    for (auto _ : state) state.SetIterationTime(t);
}

// ---- the rows ---------------------------------------------------------------------------------

struct Row {
    const char* name;
    void (*run)(benchmark::State&, size_t);
    const char* peer;  // the row it is compared with at each size, or null
};

const Row ROWS[] = {
    {"to_str_list", [](benchmark::State& s, size_t n) { to_str_rows(s, 'l', n); }, "cpython_list"},
    {"print_list", [](benchmark::State& s, size_t n) { print_rows(s, 'l', n); }, "cpython_list"},
    {"cpython_list", [](benchmark::State& s, size_t n) { cpython_rows(s, 'l', n); }, nullptr},
    {"to_str_dict", [](benchmark::State& s, size_t n) { to_str_rows(s, 'd', n); }, "cpython_dict"},
    {"print_dict", [](benchmark::State& s, size_t n) { print_rows(s, 'd', n); }, "cpython_dict"},
    {"cpython_dict", [](benchmark::State& s, size_t n) { cpython_rows(s, 'd', n); }, nullptr},
    {"readline", readline_rows, "getline"},
    {"getline", getline_rows, nullptr},
    {"memo_store", memo_store_rows, "unordered_map"},
    {"unordered_map", unordered_map_rows, nullptr},
};

std::string run_name(const char* row, size_t n) {
    return std::string(row) + "/" + std::to_string(n) + "/iterations:1/manual_time";
}

// Size by size, so that one collection and one file at a time are alive.
const bool registered = [] {
    for (size_t n : SIZES) {
        for (const Row& row : ROWS) {
            benchmark::RegisterBenchmark((std::string(row.name) + "/" + std::to_string(n)).c_str(),
                                         [&row, n](benchmark::State& state) { row.run(state, n); })
                ->UseManualTime()
                ->Iterations(1);
        }
    }
    return true;
}();

std::vector<std::pair<std::string, std::string>> pairs() {
    std::vector<std::pair<std::string, std::string>> all;
    for (const Row& row : ROWS) {
        if (row.peer == nullptr) continue;
        for (size_t n : SIZES) all.emplace_back(run_name(row.name, n), run_name(row.peer, n));
    }
    return all;
}

const char* power(size_t n) { return n == 10000 ? "10^4" : n == 100000 ? "10^5" : n == 1000000 ? "10^6" : "10^7"; }

void print_table(const std::map<std::string, double>& times) {
    std::printf("\nscaling: ns per element (best round), and the growth exponent from each size to the next\n");
    std::printf("(log10 of the ratio of total times, 1.00 linear):\n");
    std::printf("  %-14s", "row");
    for (size_t n : SIZES) std::printf(" %10s", power(n));
    std::printf("   %-8s %-8s %-8s\n", "4->5", "5->6", "6->7");
    for (const Row& row : ROWS) {
        std::printf("  %-14s", row.name);
        double previous = 0;
        std::string exponents;
        for (size_t n : SIZES) {
            auto found = times.find(run_name(row.name, n));
            double t = found == times.end() ? 0 : found->second;
            if (t > 0) {
                std::printf(" %10.1f", t);
            } else {
                std::printf(" %10s", "-");
            }
            char cell[16] = "   -    ";
            if (t > 0 && previous > 0) std::snprintf(cell, sizeof cell, "   %-6.2f", 1 + std::log10(t / previous));
            if (n != SIZES[0]) exponents += cell;
            previous = t;
        }
        std::printf("%s\n", exponents.c_str());
    }
}

std::vector<std::pair<std::string, double>> exponents(const std::map<std::string, double>& times) {
    std::vector<std::pair<std::string, double>> rows;
    for (const Row& row : ROWS) {
        for (size_t i = 0; i + 1 < std::size(SIZES); ++i) {
            auto a = times.find(run_name(row.name, SIZES[i])), b = times.find(run_name(row.name, SIZES[i + 1]));
            if (a == times.end() || b == times.end() || a->second <= 0) continue;
            rows.emplace_back(std::string(row.name) + " exponent " + power(SIZES[i]) + " to " + power(SIZES[i + 1]),
                              1 + std::log10(b->second / a->second));
        }
    }
    return rows;
}

}  // namespace

int main(int argc, char** argv) {
    (void)registered;
    return bench::run_and_compare(argc, argv, pairs(),
                                  {"growth exponents (log10 of T(10n) / T(n), the total times; 1 = linear)",
                                   exponents, print_table});
}
