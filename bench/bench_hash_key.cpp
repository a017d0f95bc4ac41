// Hashing dict and set keys (the encoding fed to SipHash-1-3 as it is produced) beside the floor:
// one-shot SipHash-1-3 of the same encoding bytes, prepared in advance.
#include <cstring>
#include <string>

#include "harness.h"
#include "host/lib/values.h"
#include "runtime/collections/hash_key.h"
#include "runtime/operations/key_from_value.h"
#include "runtime/hash/siphash.h"

using namespace vorlax;

namespace {

// Both loops hash under these same two key halves, so a ratio reflects how the bytes are produced
// and not a different key.
constexpr uint64_t K0 = 0x0706050403020100, K1 = 0x0f0e0d0c0b0a0908;

void append_u64(std::string& out, uint64_t x) { out.append(reinterpret_cast<const char*>(&x), 8); }

// The key is taken by reference and must outlive the loop; a temporary in the caller's argument
// list does, since it lives until this call returns. Passing its address to DoNotOptimize keeps
// the compiler from hoisting the hash out of the loop.
void hash_key_loop(benchmark::State& state, const HashKey& key) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(&key);
        benchmark::DoNotOptimize(key_hash(key, K0, K1));
    }
}

void floor_loop(benchmark::State& state, const std::string& encoding) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(encoding.data());
        benchmark::DoNotOptimize(siphash13(K0, K1, encoding.data(), encoding.size()));
    }
}

const std::string TEXT = "a string key of thirty-two bytes";

std::string int_encoding() {
    // The count-and-character constructor is needed here: a "\x00" literal would be read as an
    // empty C string. With the eight integer bytes the result is 9 bytes long.
    std::string e(1, '\x00');
    append_u64(e, 123456);
    return e;
}

std::string str_encoding() { return '\x05' + TEXT + '\xFF'; }

// (123456, "a string key...", 2.5)
std::string tuple_encoding() {
    // The whole encoding is 61 bytes: 1 tag, 8 for the count, 9 for the integer, 34 for the
    // string, then 1 and 8 for the float.
    std::string e(1, '\x06');
    append_u64(e, 3);
    e += int_encoding() + str_encoding() + '\x01';
    // These are the IEEE 754 bits of 2.5: exponent 0x400 - 1023 = 1 and significand 1.25, so 1.25
    // * 2.
    append_u64(e, 0x4004000000000000ull);
    return e;
}

void key_int(benchmark::State& state) { hash_key_loop(state, HashKey::integer(123456)); }
void floor_int(benchmark::State& state) { floor_loop(state, int_encoding()); }

void key_str(benchmark::State& state) {
    OwnedValue s = host::make_str(TEXT);
    // The conversion to a key runs once, before the loop starts, so only key_hash is timed.
    hash_key_loop(state, key_from_value(s.get()).key.get());
}
void floor_str(benchmark::State& state) { floor_loop(state, str_encoding()); }

void key_tuple(benchmark::State& state) {
    OwnedValue t = host::make_tuple({Value::integer(123456), host::make_str(TEXT), Value::from_float(2.5)});
    hash_key_loop(state, key_from_value(t.get()).key.get());
}
void floor_tuple(benchmark::State& state) { floor_loop(state, tuple_encoding()); }

}  // namespace

BENCHMARK(key_int);
BENCHMARK(floor_int);
BENCHMARK(key_str);
BENCHMARK(floor_str);
BENCHMARK(key_tuple);
BENCHMARK(floor_tuple);

VORLAX_BENCH_MAIN({{"key_int", "floor_int"}, {"key_str", "floor_str"}, {"key_tuple", "floor_tuple"}})
