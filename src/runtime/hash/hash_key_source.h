// The per-thread source of SipHash keys for every hash table the runtime makes.
//
// The first time a thread asks, 16 random bytes from getrandom form its pair (k0, k1). The n-th
// table made on the thread (counting from 0) receives (k0 + n, k1). A table keeps its pair for life.
#pragma once

#include <cstdint>

namespace vorlax {

struct HashKeys {
    uint64_t k0;
    uint64_t k1;
};

// The key pair for a new table on the calling thread.
HashKeys next_hash_keys() noexcept;

}  // namespace vorlax
