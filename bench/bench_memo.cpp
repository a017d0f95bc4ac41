// memo_lookup, called through the export of the built libraries, beside std::unordered_map keyed
// by the same pair with the same SipHash-1-3 hasher: hits and misses at 1,000 and 1,000,000
// entries. One SipHash-1-3 of 16 bytes is the floor under both. And memo_store filling a new
// table with 1,000 pairs beside the same unordered_map filled from empty, and with 10^5, 10^6 and
// 10^7 pairs, where both have outgrown the caches.
//
// A thread's memo table cannot be emptied, so the two sizes use two libraries: the 1,000-entry
// table is io's, the 1,000,000-entry table sys's (the same code in both).
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "harness.h"
#include "memo_pairs.h"
#include "runtime/hash/siphash.h"
#include "vorlax/plugin.h"

namespace {

using vorlax::bench::Key;
using vorlax::bench::load_memo;
using vorlax::bench::mix;
using vorlax::bench::SipPairHash;

// The pairs of one size: those stored, in a shuffled lookup order, and as many never stored.
struct Workload {
    std::vector<Key> stored;
    std::vector<Key> hits;
    std::vector<Key> misses;
    std::unordered_map<Key, int64_t, SipPairHash> peer;
    decltype(&vorlax::memo_lookup) lookup = nullptr;
};

Workload make_workload(size_t n, const std::string& library) {
    Workload w;
    decltype(&vorlax::memo_store) store = nullptr;
    w.lookup = load_memo(library, store);
    for (size_t i = 0; i < n; ++i) {
        Key key{mix(2 * i), mix(2 * i + 1)};
        w.stored.push_back(key);
        store(key.key1, key.key2, static_cast<int64_t>(i));
        w.peer.emplace(key, static_cast<int64_t>(i));
        w.misses.push_back({mix(2 * i + 1), mix(2 * i)});
    }
    w.hits = w.stored;
    std::shuffle(w.hits.begin(), w.hits.end(), std::mt19937_64(42));
    for (size_t i = 0; i < n; i += n / 10 + 1) {  // both sides answer alike
        const Key& key = w.stored[i];
        if (w.lookup(key.key1, key.key2) != static_cast<int64_t>(i) || w.peer.at(key) != static_cast<int64_t>(i) ||
            w.lookup(w.misses[i].key1, w.misses[i].key2) != -1) {
            std::fprintf(stderr, "memo cache and peer disagree\n");
            std::exit(1);
        }
    }
    return w;
}

Workload& workload(size_t n) {
    if (n == 1000) {
        static Workload small = make_workload(n, vorlax::bench::library_path(VORLAX_IO_LIBRARY));
        return small;
    }
    static Workload large = make_workload(n, vorlax::bench::library_path(VORLAX_SYS_LIBRARY));
    return large;
}

template <class Lookup>
void run_lookups(benchmark::State& state, const std::vector<Key>& keys, Lookup lookup) {
    size_t i = 0;
    for (auto _ : state) {
        const Key& key = keys[i];
        benchmark::DoNotOptimize(lookup(key));
        if (++i == keys.size()) i = 0;
    }
}

void memo_lookup_hit(benchmark::State& state) {
    Workload& w = workload(static_cast<size_t>(state.range(0)));
    run_lookups(state, w.hits, [&](const Key& k) { return w.lookup(k.key1, k.key2); });
}

void memo_lookup_miss(benchmark::State& state) {
    Workload& w = workload(static_cast<size_t>(state.range(0)));
    run_lookups(state, w.misses, [&](const Key& k) { return w.lookup(k.key1, k.key2); });
}

void unordered_map_hit(benchmark::State& state) {
    Workload& w = workload(static_cast<size_t>(state.range(0)));
    run_lookups(state, w.hits, [&](const Key& k) {
        auto it = w.peer.find(k);
        return it == w.peer.end() ? int64_t{-1} : it->second;
    });
}

void unordered_map_miss(benchmark::State& state) {
    Workload& w = workload(static_cast<size_t>(state.range(0)));
    run_lookups(state, w.misses, [&](const Key& k) {
        auto it = w.peer.find(k);
        return it == w.peer.end() ? int64_t{-1} : it->second;
    });
}

void siphash13_pair_floor(benchmark::State& state) {
    uint64_t a = 7, b = 9;
    for (auto _ : state) {
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(vorlax::siphash13_pair(0x0706050403020100, 0x0f0e0d0c0b0a0908, a, b));
        ++a;
    }
}

// ---- filling 1,000 pairs -------------------------------------------------------------------------
//
// A thread's memo table is never emptied, so every fill runs on a thread of its own. The thread's
// table is made (and its hash key drawn) by a first lookup before the clock starts, as the peer's
// map is made before its clock starts; each side's time is the fill alone, measured inside the
// thread. The machine is shared, so the two sides fill in alternation and each reports its median
// fill, which drift and preemption hit alike.

constexpr size_t FILL_PAIRS = 1000;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

template <class Fill>
double on_new_thread(Fill fill) {
    double seconds = 0;
    std::thread([&] { seconds = fill(); }).join();
    return seconds;
}

double median(std::vector<double> times) {
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

struct FillMedians {
    double memo, map;  // seconds per fill of 1,000 pairs
};

const FillMedians& fill_medians() {
    static const FillMedians medians = [] {
        std::vector<Key> keys;
        for (size_t i = 0; i < FILL_PAIRS; ++i) keys.push_back({mix(7 * i + 3), mix(7 * i + 5)});
        decltype(&vorlax::memo_store) store = nullptr;
        auto lookup = load_memo(vorlax::bench::library_path(VORLAX_IO_LIBRARY), store);
        auto memo_fill = [&] {
            if (lookup(1, 2) != -1) std::abort();  // makes this thread's (empty) table
            auto start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < keys.size(); ++i) store(keys[i].key1, keys[i].key2, static_cast<int64_t>(i));
            double took = seconds_since(start);
            if (lookup(keys[FILL_PAIRS / 2].key1, keys[FILL_PAIRS / 2].key2) != FILL_PAIRS / 2) std::abort();
            return took;
        };
        auto map_fill = [&] {
            std::unordered_map<Key, int64_t, SipPairHash> map;
            auto start = std::chrono::steady_clock::now();
            for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = static_cast<int64_t>(i);
            double took = seconds_since(start);
            if (map.at(keys[FILL_PAIRS / 2]) != FILL_PAIRS / 2) std::abort();
            return took;
        };
        constexpr int ROUNDS = 2000;
        std::vector<double> memo, map;
        for (int round = 0; round < ROUNDS; ++round) {
            memo.push_back(on_new_thread(memo_fill));
            map.push_back(on_new_thread(map_fill));
        }
        return FillMedians{median(memo), median(map)};
    }();
    return medians;
}

// ---- filling 1,000 pairs in a fresh process ------------------------------------------------------
//
// The same fill as the first thing a new process does, first touches of its pages included: the
// program runs itself again with VORLAX_MEMO_FILL_ONCE set to "memo" or "map"; that child loads the
// library (the memo side also makes its table with a first lookup, as above), times the one fill,
// prints the seconds and ends before main. The two sides run in alternation; each reports its
// median.

std::vector<Key> fill_keys() {
    std::vector<Key> keys;
    for (size_t i = 0; i < FILL_PAIRS; ++i) keys.push_back({mix(7 * i + 3), mix(7 * i + 5)});
    return keys;
}

__attribute__((constructor)) void fill_once_if_asked() {
    const char* side = std::getenv("VORLAX_MEMO_FILL_ONCE");
    if (side == nullptr) return;
    std::vector<Key> keys = fill_keys();
    double took = 0;
    if (std::string_view(side) == "memo") {
        decltype(&vorlax::memo_store) store = nullptr;
        auto lookup = load_memo(vorlax::bench::library_path(VORLAX_IO_LIBRARY), store);
        if (lookup(1, 2) != -1) std::abort();
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < keys.size(); ++i) store(keys[i].key1, keys[i].key2, static_cast<int64_t>(i));
        took = seconds_since(start);
        if (lookup(keys[FILL_PAIRS / 2].key1, keys[FILL_PAIRS / 2].key2) != FILL_PAIRS / 2) std::abort();
    } else {
        decltype(&vorlax::memo_store) store = nullptr;
        (void)load_memo(vorlax::bench::library_path(VORLAX_IO_LIBRARY), store);  // the same libraries loaded
        auto start = std::chrono::steady_clock::now();
        std::unordered_map<Key, int64_t, SipPairHash> map;
        for (size_t i = 0; i < keys.size(); ++i) map[keys[i]] = static_cast<int64_t>(i);
        took = seconds_since(start);
        if (map.at(keys[FILL_PAIRS / 2]) != FILL_PAIRS / 2) std::abort();
    }
    std::printf("%.9f\n", took);
    std::fflush(stdout);
    std::_Exit(0);
}

// Runs this program again with `assignment` (NAME=value) in its environment and answers the
// seconds the child printed: each fill in a process of its own.
double seconds_in_child(const std::string& assignment) {
    std::string command = assignment + " /proc/" + std::to_string(getpid()) + "/exe";
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) std::abort();
    double seconds = -1;
    if (std::fscanf(child, "%lf", &seconds) != 1) std::abort();
    if (pclose(child) != 0) std::abort();
    return seconds;
}

double fill_in_fresh_process(const char* side) {
    return seconds_in_child(std::string("VORLAX_MEMO_FILL_ONCE=") + side);
}

const FillMedians& fresh_fill_medians() {
    static const FillMedians medians = [] {
        constexpr int ROUNDS = 60;
        std::vector<double> memo, map;
        for (int round = 0; round < ROUNDS; ++round) {
            memo.push_back(fill_in_fresh_process("memo"));
            map.push_back(fill_in_fresh_process("map"));
        }
        return FillMedians{median(memo), median(map)};
    }();
    return medians;
}

// ---- growth past the caches ---------------------------------------------------------------------
//
// memo_store filling 10^5, 10^6 and 10^7 pairs into a new table (made by a first lookup before the
// clock starts), beside an unordered_map filled from empty with the same pairs. Each fill runs in a
// process of its own, as the fresh-process fill above does (VORLAX_MEMO_GROWTH_FILL is
// "memo:<pairs>" or "map:<pairs>"): in one process a fill would reuse the gigabyte the other side
// just freed, which on a virtual machine makes the next fill's memory twice as slow to reach
// whichever side it is. The keys are computed as they go, on both sides alike, so that the largest
// fill needs no 160 MB array of them. The two sides run in alternation and each reports its median;
// the time per tenfold gives the growth exponent (1 is linear).

double growth_fill(bool memo_side, size_t pairs) {
    auto key_of = [](size_t i) { return Key{mix(2 * i), mix(2 * i + 1)}; };
    decltype(&vorlax::memo_store) store = nullptr;
    auto lookup = load_memo(vorlax::bench::library_path(VORLAX_IO_LIBRARY), store);  // loaded on both sides
    const Key middle = key_of(pairs / 2);
    if (memo_side) {
        if (lookup(1, 2) != -1) std::abort();
        auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < pairs; ++i) store(mix(2 * i), mix(2 * i + 1), static_cast<int64_t>(i));
        double took = seconds_since(start);
        if (lookup(middle.key1, middle.key2) != static_cast<int64_t>(pairs / 2)) std::abort();
        return took;
    }
    std::unordered_map<Key, int64_t, SipPairHash> map;
    auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < pairs; ++i) map[key_of(i)] = static_cast<int64_t>(i);
    double took = seconds_since(start);
    if (map.at(middle) != static_cast<int64_t>(pairs / 2)) std::abort();
    return took;
}

__attribute__((constructor)) void growth_fill_if_asked() {
    const char* asked = std::getenv("VORLAX_MEMO_GROWTH_FILL");
    if (asked == nullptr) return;
    std::string_view what(asked);
    size_t colon = what.find(':');
    if (colon == std::string_view::npos) std::abort();
    double took = growth_fill(what.substr(0, colon) == "memo", std::strtoull(asked + colon + 1, nullptr, 10));
    std::printf("%.9f\n", took);
    std::fflush(stdout);
    std::_Exit(0);
}

double growth_fill_in_fresh_process(const char* side, size_t pairs) {
    return seconds_in_child(std::string("VORLAX_MEMO_GROWTH_FILL=") + side + ":" + std::to_string(pairs));
}

const FillMedians& growth_medians(size_t pairs) {
    static std::map<size_t, FillMedians> medians;
    auto known = medians.find(pairs);
    if (known != medians.end()) return known->second;
    const int rounds = pairs >= 10'000'000 ? 3 : pairs >= 1'000'000 ? 5 : 15;
    std::vector<double> memo, map;
    for (int round = 0; round < rounds; ++round) {
        memo.push_back(growth_fill_in_fresh_process("memo", pairs));
        map.push_back(growth_fill_in_fresh_process("map", pairs));
    }
    return medians[pairs] = FillMedians{median(memo), median(map)};
}

void report(benchmark::State& state, double seconds) {
    for (auto _ : state) state.SetIterationTime(seconds);
}

void memo_store_fill_1000_fresh_process(benchmark::State& state) { report(state, fresh_fill_medians().memo); }
void unordered_map_fill_1000_fresh_process(benchmark::State& state) { report(state, fresh_fill_medians().map); }

void memo_store_fill(benchmark::State& state) { report(state, growth_medians(static_cast<size_t>(state.range(0))).memo); }
void unordered_map_fill(benchmark::State& state) { report(state, growth_medians(static_cast<size_t>(state.range(0))).map); }

void memo_store_fill_1000(benchmark::State& state) { report(state, fill_medians().memo); }
void unordered_map_fill_1000(benchmark::State& state) { report(state, fill_medians().map); }

}  // namespace

BENCHMARK(memo_store_fill_1000)->UseManualTime()->Iterations(1);
BENCHMARK(memo_store_fill_1000_fresh_process)->UseManualTime()->Iterations(1);
BENCHMARK(unordered_map_fill_1000_fresh_process)->UseManualTime()->Iterations(1);
BENCHMARK(unordered_map_fill_1000)->UseManualTime()->Iterations(1);
BENCHMARK(memo_store_fill)->UseManualTime()->Iterations(1)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000);
BENCHMARK(unordered_map_fill)->UseManualTime()->Iterations(1)->Arg(100'000)->Arg(1'000'000)->Arg(10'000'000);
BENCHMARK(siphash13_pair_floor);
BENCHMARK(memo_lookup_hit)->Arg(1000)->Arg(1000000);
BENCHMARK(unordered_map_hit)->Arg(1000)->Arg(1000000);
BENCHMARK(memo_lookup_miss)->Arg(1000)->Arg(1000000);
BENCHMARK(unordered_map_miss)->Arg(1000)->Arg(1000000);

VORLAX_BENCH_MAIN({
    {"memo_lookup_hit/1000", "unordered_map_hit/1000"},
    {"memo_lookup_hit/1000000", "unordered_map_hit/1000000"},
    {"memo_lookup_miss/1000", "unordered_map_miss/1000"},
    {"memo_lookup_miss/1000000", "unordered_map_miss/1000000"},
    {"siphash13_pair_floor", "memo_lookup_hit/1000"},
    {"memo_store_fill_1000/iterations:1/manual_time", "unordered_map_fill_1000/iterations:1/manual_time"},
    {"memo_store_fill_1000_fresh_process/iterations:1/manual_time",
     "unordered_map_fill_1000_fresh_process/iterations:1/manual_time"},
    {"memo_store_fill/100000/iterations:1/manual_time", "unordered_map_fill/100000/iterations:1/manual_time"},
    {"memo_store_fill/1000000/iterations:1/manual_time", "unordered_map_fill/1000000/iterations:1/manual_time"},
    {"memo_store_fill/10000000/iterations:1/manual_time", "unordered_map_fill/10000000/iterations:1/manual_time"},
})
