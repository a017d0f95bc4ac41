// The key pairs of the memo benchmarks (bench_memo, bench_scaling): a pair, its SipHash-1-3 for
// the std::unordered_map beside the memo (the hash every memo call computes), the splitmix64 that
// makes the pairs, and io's two memo exports loaded from the library under measurement.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/hash/siphash.h"
#include "vorlax/plugin.h"

namespace vorlax::bench {

struct Key {
    uint64_t key1;
    uint64_t key2;
    bool operator==(const Key&) const = default;
};

struct SipPairHash {
    uint64_t k0 = 0x0706050403020100, k1 = 0x0f0e0d0c0b0a0908;
    size_t operator()(const Key& key) const { return vorlax::siphash13_pair(k0, k1, key.key1, key.key2); }
};

inline uint64_t mix(uint64_t x) {  // splitmix64
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// memo_lookup of the library at `path`, and its memo_store in `store`; ends the program when the
// library does not load.
inline decltype(&vorlax::memo_lookup) load_memo(const std::string& path, decltype(&vorlax::memo_store)& store) {
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen %s: %s\n", path.c_str(), dlerror());
        std::exit(1);
    }
    store = reinterpret_cast<decltype(&vorlax::memo_store)>(dlsym(library, "memo_store"));
    return reinterpret_cast<decltype(&vorlax::memo_lookup)>(dlsym(library, "memo_lookup"));
}

}  // namespace vorlax::bench
