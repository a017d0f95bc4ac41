// SipHash-1-3 over 16 bytes beside std::hash of the same 16 bytes as a string view.
#include <functional>
#include <string_view>

#include "harness.h"
#include "runtime/hash/siphash.h"

static void siphash13_16_bytes(benchmark::State& state) {
    // Fifteen characters and the terminating NUL fill the array exactly, so the NUL is hashed as
    // the sixteenth byte.
    char bytes[16] = "0123456789abcde";
    uint64_t k0 = 0x0706050403020100, k1 = 0x0f0e0d0c0b0a0908;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes);
        benchmark::DoNotOptimize(vorlax::siphash13(k0, k1, bytes, 16));
    }
}
BENCHMARK(siphash13_16_bytes);

static void siphash13_pair(benchmark::State& state) {
    uint64_t a = 7, b = 9;
    for (auto _ : state) {
        // Makes the value of a opaque on each pass, so the hash cannot be computed once and
        // reused.
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(vorlax::siphash13_pair(0x0706050403020100, 0x0f0e0d0c0b0a0908, a, b));
    }
}
BENCHMARK(siphash13_pair);

static void std_hash_16_bytes(benchmark::State& state) {
    char bytes[16] = "0123456789abcde";
    std::hash<std::string_view> hasher;
    for (auto _ : state) {
        benchmark::DoNotOptimize(bytes);
        // The explicit length matters: a view built from the pointer alone would stop at the NUL
        // and cover 15 bytes.
        benchmark::DoNotOptimize(hasher(std::string_view(bytes, 16)));
    }
}
BENCHMARK(std_hash_16_bytes);

VORLAX_BENCH_MAIN({{"siphash13_16_bytes", "std_hash_16_bytes"}, {"siphash13_pair", "std_hash_16_bytes"}})
