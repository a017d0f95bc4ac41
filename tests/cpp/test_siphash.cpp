// SipHash-1-3 against CPython 3.14, whose hash() of bytes is SipHash-1-3 keyed with zeros when
// PYTHONHASHSEED=0; and the per-thread hash key source.
#include <gtest/gtest.h>

#include "python_oracle.h"

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "runtime/hash/hash_key_source.h"
#include "runtime/hash/siphash.h"

using namespace vorlax;

namespace {

// Ties the one-shot and the streaming hash to numbers computed by a real Python process, then ties
// the pair forms to the one-shot hash, so a fault in the one-shot form shows in the first test.
// The messages follow a fixed formula and are the same on every run. The last test covers the key
// source, whose state belongs to a thread.
std::string message_of_length(size_t n) {
    std::string m;
    for (size_t i = 0; i < n; ++i) m.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    return m;
}

// CPython's hash(bytes(...)) for each message, as the unsigned 64-bit word (CPython maps -1 to -2,
// which our raw output can hit only with negligible probability; the test would then fail loudly).
std::vector<uint64_t> cpython_hashes(const std::vector<std::string>& messages) {
    std::string script = "import sys\nfor m in [";
    for (const auto& m : messages) {
        script += "bytes([";
        // Unsigned, so byte 0x9F is written as 159; bytes() refuses negative numbers.
        for (unsigned char c : m) script += std::to_string(c) + ",";
        script += "]),";
    }
    // Python's hash is signed; the mask gives the same 64 bits as an unsigned number.
    script += "]:\n    print(hash(m) & 0xFFFFFFFFFFFFFFFF)\n";
    return testing_support::python_numbers(script, "siphash_oracle.py");
}

TEST(SipHash13, MatchesCPythonBytesHashWithAZeroKey) {
    std::vector<std::string> messages;
    // Lengths lie on both sides of the 8-byte word and of 256, where the length byte in the last
    // block wraps. Zero is left out because CPython hashes empty bytes to 0 without SipHash.
    for (size_t n : {1, 2, 7, 8, 9, 15, 16, 17, 31, 63, 64, 100, 255, 256, 1000}) messages.push_back(message_of_length(n));
    std::vector<uint64_t> expected = cpython_hashes(messages);
    // Stops before expected[i] could read past the end.
    ASSERT_EQ(expected.size(), messages.size()) << "could not run " VORLAX_PYTHON;
    for (size_t i = 0; i < messages.size(); ++i) {
        const std::string& m = messages[i];
        EXPECT_EQ(siphash13(0, 0, m.data(), m.size()), expected[i]) << "length " << m.size();
        // Fed in uneven pieces, the hash is the same.
        SipHasher13 h(0, 0);
        // Steps run 1, 2, 3, 4, 5 and start over, with the last one cut to fit: length 7 is fed as
        // 1, 2, 3, 1.
        for (size_t at = 0, step = 1; at < m.size(); at += step, step = step % 5 + 1)
            h.write(m.data() + at, std::min(step, m.size() - at));
        EXPECT_EQ(h.finish(), expected[i]) << "pieces, length " << m.size();
    }
}

TEST(SipHash13, PairHashIsTheHashOfSixteenLittleEndianBytes) {
    const uint64_t keys[][2] = {{0, 0}, {1, 2}, {0x0123456789abcdef, 0xfedcba9876543210}};
    for (auto [k0, k1] : keys) {
        for (auto [a, b] : {std::pair<uint64_t, uint64_t>{7, 9}, {9, 7}, {~0ull, 0}}) {
            unsigned char bytes[16];
            std::memcpy(bytes, &a, 8);
            std::memcpy(bytes + 8, &b, 8);
            EXPECT_EQ(siphash13_pair(k0, k1, a, b), siphash13(k0, k1, bytes, 16));
        }
    }
    // The key matters.
    EXPECT_NE(siphash13(1, 0, "abc", 3), siphash13(0, 0, "abc", 3));
    // Each key half is changed alone, so ignoring either one fails.
    EXPECT_NE(siphash13(0, 1, "abc", 3), siphash13(0, 0, "abc", 3));
}

TEST(SipHash13, APairHasherMadeOnceForAKeyHashesAsThePairHash) {
    // A fixed seed makes a failure repeatable.
    uint64_t seed = 0x243F6A8885A308D3;
    auto next = [&] {  // splitmix64
        uint64_t x = (seed += 0x9E3779B97F4A7C15);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EB;
        return x ^ (x >> 31);
    };
    const uint64_t edges[] = {0, 1, 0x8000000000000000, ~0ull};
    for (int k = 0; k < 64; ++k) {
        uint64_t k0 = k < 4 ? edges[k] : next(), k1 = k < 4 ? edges[3 - k] : next();
        // One hasher serves all 64 pairs, so hash() must not alter its state.
        SipPairHasher hasher(k0, k1);
        for (int m = 0; m < 64; ++m) {
            uint64_t a = m < 4 ? edges[m] : next(), b = m < 4 ? edges[(m + 1) % 4] : next();
            ASSERT_EQ(hasher.hash(a, b), siphash13_pair(k0, k1, a, b)) << k0 << " " << k1 << " " << a << " " << b;
        }
    }
}

// Compares with the first draw, since earlier calls on this thread may have advanced k0.
TEST(HashKeySource, EachTableOnAThreadGetsTheNextFirstWord) {
    HashKeys first = next_hash_keys();
    HashKeys second = next_hash_keys();
    HashKeys third = next_hash_keys();
    EXPECT_EQ(second.k0, first.k0 + 1);
    EXPECT_EQ(third.k0, first.k0 + 2);
    EXPECT_EQ(second.k1, first.k1);
    EXPECT_EQ(third.k1, first.k1);

    // Another thread draws its own random pair.
    HashKeys other{};
    // Joining before the read makes the thread's write to other visible.
    std::thread([&] { other = next_hash_keys(); }).join();
    EXPECT_FALSE(other.k0 == first.k0 && other.k1 == first.k1);
}

}  // namespace
