// The per-thread source of SipHash keys for every hash table the runtime makes.
//
// The first time a thread asks, 16 random bytes from getrandom form its pair (k0, k1). The n-th
// table made on the thread (counting from 0) receives (k0 + n, k1). A table keeps its pair for life.
#pragma once

#include <cstdint>

#include "vorlax/module/runtime.hpp"

namespace vorlax {

struct HashKeys {
    uint64_t k0;
    uint64_t k1;
};

// The key pair for a new table on the calling thread (next_hash_keys(k0, k1) of
// vorlax/module/runtime.hpp, defined in hash_key_source.cpp).
inline HashKeys next_hash_keys() noexcept {
    HashKeys keys;
    next_hash_keys(keys.k0, keys.k1);
    return keys;
}

}  // namespace vorlax
