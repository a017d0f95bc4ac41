// SipHash-1-3: one compression round per 8-byte block, three finalisation rounds, keyed with
// (k0, k1). Fed incrementally, so encodings can be hashed while they are produced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorlax {

class SipHasher13 {
public:
    SipHasher13(uint64_t k0, uint64_t k1)
        : m_v0(k0 ^ 0x736f6d6570736575ull),
          m_v1(k1 ^ 0x646f72616e646f6dull),
          m_v2(k0 ^ 0x6c7967656e657261ull),
          m_v3(k1 ^ 0x7465646279746573ull) {}

    void write(const void* data, size_t length) {
        auto* p = static_cast<const uint8_t*>(data);
        m_total += length;
        if (m_tail_length != 0) {
            size_t take = length < 8 - m_tail_length ? length : 8 - m_tail_length;
            m_tail |= load_partial(p, take) << (8 * m_tail_length);
            m_tail_length += static_cast<unsigned>(take);
            p += take;
            length -= take;
            if (m_tail_length < 8) return;
            compress(m_tail);
            m_tail = 0;
            m_tail_length = 0;
        }
        for (; length >= 8; length -= 8, p += 8) {
            uint64_t block;
            std::memcpy(&block, p, 8);
            compress(block);
        }
        if (length != 0) {
            m_tail = load_partial(p, length);
            m_tail_length = static_cast<unsigned>(length);
        }
    }
    void write_u8(uint8_t x) { write(&x, 1); }
    void write_u32(uint32_t x) { write(&x, 4); }  // little-endian on this platform
    void write_u64(uint64_t x) { write(&x, 8); }
    void write_i64(int64_t x) { write(&x, 8); }

    uint64_t finish() const {
        SipHasher13 s = *this;
        s.compress(s.m_tail | (uint64_t{s.m_total & 0xff} << 56));
        s.m_v2 ^= 0xff;
        s.round();
        s.round();
        s.round();
        return s.m_v0 ^ s.m_v1 ^ s.m_v2 ^ s.m_v3;
    }

private:
    // Up to 8 bytes as a little-endian number.
    static uint64_t load_partial(const uint8_t* p, size_t n) {
        uint64_t bits = 0;
        std::memcpy(&bits, p, n);
        return bits;
    }
    static uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    void round() {
        m_v0 += m_v1; m_v1 = rotl(m_v1, 13); m_v1 ^= m_v0; m_v0 = rotl(m_v0, 32);
        m_v2 += m_v3; m_v3 = rotl(m_v3, 16); m_v3 ^= m_v2;
        m_v0 += m_v3; m_v3 = rotl(m_v3, 21); m_v3 ^= m_v0;
        m_v2 += m_v1; m_v1 = rotl(m_v1, 17); m_v1 ^= m_v2; m_v2 = rotl(m_v2, 32);
    }
    void compress(uint64_t m) {
        m_v3 ^= m;
        round();
        m_v0 ^= m;
    }

    uint64_t m_v0, m_v1, m_v2, m_v3;
    uint64_t m_tail = 0;        // bytes not yet forming a whole block, little-endian
    unsigned m_tail_length = 0;
    uint64_t m_total = 0;       // bytes written so far; its low byte goes into the last block
};

// One-shot SipHash-1-3 of a byte string.
inline uint64_t siphash13(uint64_t k0, uint64_t k1, const void* data, size_t length) {
    SipHasher13 h(k0, k1);
    h.write(data, length);
    return h.finish();
}

// SipHash-1-3 of the 16-byte message a || b (both little-endian), without the streaming state:
// the hash of a memo-cache key pair.
inline uint64_t siphash13_pair(uint64_t k0, uint64_t k1, uint64_t a, uint64_t b) {
    SipHasher13 h(k0, k1);
    h.write_u64(a);
    h.write_u64(b);
    return h.finish();
}

}  // namespace vorlax
