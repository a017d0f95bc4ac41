// Dict lookups (dict_get: reader mark, key hash, index probe, key equality, add_ref of the value)
// beside std::unordered_map with the same SipHash-1-3 hash of the same key encoding, for integer
// and string keys, hits and misses, in dicts of 10 and 100,000 entries.
//
// Both sides look the same keys up in the same shuffled order; the string queries are separate
// string objects, so both sides compare bytes on a hit.
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "harness.h"
#include "host/lib/values.h"
#include "runtime/collections/dict.h"
#include "runtime/hash/siphash.h"

using namespace vorlax;

namespace {

constexpr uint64_t K0 = 0x0706050403020100, K1 = 0x0f0e0d0c0b0a0908;
constexpr size_t QUERIES = 65536;  // a power of two, cycled through

// The peer's hashers: SipHash-1-3 of the key's encoding, as key_hash feeds it (0x00 and the
// integer; 0x05, the bytes and 0xFF), prepared in one buffer and hashed in one call.
struct IntEncodingHash {
    size_t operator()(int64_t n) const {
        unsigned char encoding[9] = {0x00};
        std::memcpy(encoding + 1, &n, 8);
        return siphash13(K0, K1, encoding, sizeof encoding);
    }
};

struct StrEncodingHash {
    size_t operator()(const std::string& s) const {
        unsigned char encoding[64];
        if (s.size() > sizeof encoding - 2) {
            SipHasher13 h(K0, K1);
            h.write_u8(0x05);
            h.write(s.data(), s.size());
            h.write_u8(0xFF);
            return h.finish();
        }
        encoding[0] = 0x05;
        std::memcpy(encoding + 1, s.data(), s.size());
        encoding[s.size() + 1] = 0xFF;
        return siphash13(K0, K1, encoding, s.size() + 2);
    }
};

int64_t int_key(size_t i) { return static_cast<int64_t>(i) * 7919 - 1000000; }
std::string str_key(size_t i) { return "dict key " + std::to_string(i); }

// Query positions for hits: entries drawn at random, the same for both sides.
std::vector<size_t> query_positions(size_t entries) {
    std::vector<size_t> positions(QUERIES);
    std::mt19937_64 random(42);
    for (size_t& p : positions) p = random() % entries;
    return positions;
}

// One dict of `entries` keys made by `make_key` (i -> Int i) and its queries as keys.
struct OurDict {
    OwnedValue dict;
    std::vector<OwnedKey> hits, misses;

    template <class MakeKey>
    OurDict(size_t entries, MakeKey make_key) {
        std::vector<OwnedValue> keys, values;
        for (size_t i = 0; i < entries; ++i) {
            keys.push_back(make_key(i));
            values.push_back(OwnedValue::adopt(Value::integer(static_cast<int64_t>(i))));
        }
        Result<OwnedValue> built = host::try_make_dict(std::move(keys), std::move(values));
        if (!built) std::abort();
        dict = std::move(built).value();
        for (size_t p : query_positions(entries)) hits.push_back(key_for(make_key(p)));
        for (size_t i = 0; i < QUERIES; ++i) misses.push_back(key_for(make_key(entries + i)));
    }
    static OwnedKey key_for(const OwnedValue& value) { return std::move(key_from_value(value.get()).key); }
};

void ours(benchmark::State& state, const OurDict& d, const std::vector<OwnedKey>& queries) {
    auto& body = *d.dict.get().body_as<DictBody>();
    size_t i = 0, found = 0;
    for (auto _ : state) {
        DictLookup lookup = dict_get(body, queries[i++ & (QUERIES - 1)].get());  // its value is released with it
        found += lookup.found();
        benchmark::DoNotOptimize(lookup.value().get());
    }
    benchmark::DoNotOptimize(found);
}

template <class Key, class Hash>
struct PeerMap {
    std::unordered_map<Key, Value, Hash> map;
    std::vector<Key> hits, misses;

    template <class MakeKey>
    PeerMap(size_t entries, MakeKey make_key) {
        map.reserve(entries);
        for (size_t i = 0; i < entries; ++i) map.emplace(make_key(i), Value::integer(static_cast<int64_t>(i)));
        for (size_t p : query_positions(entries)) hits.push_back(make_key(p));
        for (size_t i = 0; i < QUERIES; ++i) misses.push_back(make_key(entries + i));
    }
};

template <class Map, class Key>
void peer(benchmark::State& state, const Map& map, const std::vector<Key>& queries) {
    size_t i = 0, found = 0;
    for (auto _ : state) {
        auto it = map.find(queries[i++ & (QUERIES - 1)]);
        Value v = it == map.end() ? Value::nil() : it->second;
        found += it != map.end();
        benchmark::DoNotOptimize(v);
    }
    benchmark::DoNotOptimize(found);
}

OwnedValue our_int(size_t i) { return OwnedValue::adopt(Value::integer(int_key(i))); }
OwnedValue our_str(size_t i) { return host::make_str(str_key(i)); }

void dict_int_hit(benchmark::State& state) {
    OurDict d(static_cast<size_t>(state.range(0)), our_int);
    ours(state, d, d.hits);
}
void dict_int_miss(benchmark::State& state) {
    OurDict d(static_cast<size_t>(state.range(0)), our_int);
    ours(state, d, d.misses);
}
void dict_str_hit(benchmark::State& state) {
    OurDict d(static_cast<size_t>(state.range(0)), our_str);
    ours(state, d, d.hits);
}
void dict_str_miss(benchmark::State& state) {
    OurDict d(static_cast<size_t>(state.range(0)), our_str);
    ours(state, d, d.misses);
}

using IntPeer = PeerMap<int64_t, IntEncodingHash>;
using StrPeer = PeerMap<std::string, StrEncodingHash>;

void umap_int_hit(benchmark::State& state) {
    IntPeer m(static_cast<size_t>(state.range(0)), int_key);
    peer(state, m.map, m.hits);
}
void umap_int_miss(benchmark::State& state) {
    IntPeer m(static_cast<size_t>(state.range(0)), int_key);
    peer(state, m.map, m.misses);
}
void umap_str_hit(benchmark::State& state) {
    StrPeer m(static_cast<size_t>(state.range(0)), str_key);
    peer(state, m.map, m.hits);
}
void umap_str_miss(benchmark::State& state) {
    StrPeer m(static_cast<size_t>(state.range(0)), str_key);
    peer(state, m.map, m.misses);
}

}  // namespace

BENCHMARK(dict_int_hit)->Arg(10)->Arg(100000);
BENCHMARK(umap_int_hit)->Arg(10)->Arg(100000);
BENCHMARK(dict_int_miss)->Arg(10)->Arg(100000);
BENCHMARK(umap_int_miss)->Arg(10)->Arg(100000);
BENCHMARK(dict_str_hit)->Arg(10)->Arg(100000);
BENCHMARK(umap_str_hit)->Arg(10)->Arg(100000);
BENCHMARK(dict_str_miss)->Arg(10)->Arg(100000);
BENCHMARK(umap_str_miss)->Arg(10)->Arg(100000);

VORLAX_BENCH_MAIN({{"dict_int_hit/10", "umap_int_hit/10"},
                   {"dict_int_hit/100000", "umap_int_hit/100000"},
                   {"dict_int_miss/10", "umap_int_miss/10"},
                   {"dict_int_miss/100000", "umap_int_miss/100000"},
                   {"dict_str_hit/10", "umap_str_hit/10"},
                   {"dict_str_hit/100000", "umap_str_hit/100000"},
                   {"dict_str_miss/10", "umap_str_miss/10"},
                   {"dict_str_miss/100000", "umap_str_miss/100000"}})
