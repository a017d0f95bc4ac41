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

// SipHash-1-3 of pairs under one key, for a table that hashes many: what depends on the key alone
// is done once, in the constructor. That is the key's initial state and the part of the first
// round that the message does not reach yet (the first message word enters through v3, and the
// round's first four steps touch only v0 and v1). hash(a, b) == siphash13_pair(k0, k1, a, b)
// (tests/cpp/test_siphash.cpp).
class SipPairHasher {
public:
    SipPairHasher() = default;
    SipPairHasher(uint64_t k0, uint64_t k1) {
        VxSipHash s;
        vorlax_siphash_init(&s, k0, k1);
        s.v0 += s.v1;
        s.v1 = vorlax_siphash_rotl(s.v1, 13);
        s.v1 ^= s.v0;
        s.v0 = vorlax_siphash_rotl(s.v0, 32);
        m_v0 = s.v0;
        m_v1 = s.v1;
        m_v2 = s.v2;
        m_v3 = s.v3;
    }

    uint64_t hash(uint64_t a, uint64_t b) const {
        uint64_t v0 = m_v0, v1 = m_v1, v2 = m_v2, v3 = m_v3 ^ a;
        // The rest of the first round, then a's second half.
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
        v0 ^= a;
        compress(v0, v1, v2, v3, b);
        compress(v0, v1, v2, v3, uint64_t{16} << 56);  // the length block: 16 bytes, no tail
        v2 ^= 0xFF;
        round(v0, v1, v2, v3);
        round(v0, v1, v2, v3);
        round(v0, v1, v2, v3);
        return v0 ^ v1 ^ v2 ^ v3;
    }

private:
    static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    static void round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
        v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
        v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
        v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
        v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
    }
    static void compress(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3, uint64_t block) {
        v3 ^= block;
        round(v0, v1, v2, v3);
        v0 ^= block;
    }

    uint64_t m_v0 = 0, m_v1 = 0, m_v2 = 0, m_v3 = 0;
};

}  // namespace vorlax
