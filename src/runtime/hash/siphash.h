// SipHash-1-3 for the runtime's hash tables: a C++ face over the one definition in the public
// header vorlax/keys.h (the key hash of dicts and sets is part of the contract with the VM).
// Fed incrementally, so encodings can be hashed while they are produced.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vorlax/keys.h"

namespace vorlax {

class SipHasher13 {
public:
    SipHasher13(uint64_t k0, uint64_t k1) { vorlax_siphash_init(&m_state, k0, k1); }

    void write(const void* data, size_t length) { vorlax_siphash_write(&m_state, data, length); }
    void write_u8(uint8_t x) { write(&x, 1); }
    void write_u32(uint32_t x) { write(&x, 4); }  // little-endian on this platform
    void write_u64(uint64_t x) { write(&x, 8); }
    void write_i64(int64_t x) { write(&x, 8); }

    uint64_t finish() const { return vorlax_siphash_finish(&m_state); }

private:
    VxSipHash m_state;
};

// One-shot SipHash-1-3 of a byte string.
inline uint64_t siphash13(uint64_t k0, uint64_t k1, const void* data, size_t length) {
    return vorlax_siphash13(k0, k1, data, length);
}

// SipHash-1-3 of the 16-byte message a || b (both little-endian), without the streaming state:
// the hash of a memo-cache key pair.
inline uint64_t siphash13_pair(uint64_t k0, uint64_t k1, uint64_t a, uint64_t b) {
    return vorlax_siphash13_pair(k0, k1, a, b);
}

}  // namespace vorlax
