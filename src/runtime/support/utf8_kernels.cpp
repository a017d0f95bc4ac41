// The vector kernels of the UTF-8 validator (see utf8_kernels.h). Only the functions marked with a
// target attribute use instructions beyond the x86-64 baseline, and only the kernel chosen at load
// time (utf8.cpp) ever runs them.
//
// The nibble-table check. Every error of UTF-8 but the count of continuation bytes shows in a pair
// of neighbouring bytes: the previous byte and the current one. Three 16-entry tables, indexed by
// the high and the low nibble of the previous byte and by the high nibble of the current byte, map
// each nibble to the set of error classes (one bit each) it can take part in; the AND of the three
// lookups is the set of classes the pair belongs to. One class, TWO_CONTS (a continuation byte
// after a continuation byte), is no error in itself: it must happen exactly where the byte two back
// leads a sequence of three or four bytes or the byte three back one of four, which a saturating
// subtraction shows; the XOR of the two leaves a bit wherever one happens without the other.
// Whatever the input ends in is followed by zero bytes, so that a sequence cut short by the end is
// a sequence cut short by an ASCII byte. A run of 64 ASCII bytes only needs the check that the
// bytes before it did not end inside a sequence.
#include "runtime/support/utf8_kernels.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstring>

namespace vorlax::utf8 {

namespace {

// The error classes: each a property of a pair (previous byte, current byte).
constexpr uint8_t TOO_SHORT = 1 << 0;   // a lead byte followed by a byte that is no continuation
constexpr uint8_t TOO_LONG = 1 << 1;    // an ASCII byte followed by a continuation byte
constexpr uint8_t OVERLONG_3 = 1 << 2;  // E0 followed by 80..9F
constexpr uint8_t TOO_LARGE = 1 << 3;   // F4..FF followed by 90..BF
constexpr uint8_t SURROGATE = 1 << 4;   // ED followed by A0..BF
constexpr uint8_t OVERLONG_2 = 1 << 5;  // C0 or C1 followed by a continuation byte
constexpr uint8_t OVERLONG_4_OR_TOO_LARGE = 1 << 6;  // F0 or F5..FF followed by 80..8F
constexpr uint8_t TWO_CONTS = 1 << 7;   // a continuation byte followed by one

constexpr uint8_t ANY_LOW = TOO_SHORT | TOO_LONG | TWO_CONTS;  // classes that ignore the low nibble

// Indexed by the previous byte's high nibble.
alignas(16) constexpr uint8_t PREVIOUS_HIGH[16] = {
    TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,  // 0x00..0x7F
    TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS,                                       // 0x80..0xBF
    TOO_SHORT | OVERLONG_2,                                                           // 0xC0..0xCF
    TOO_SHORT,                                                                        // 0xD0..0xDF
    TOO_SHORT | OVERLONG_3 | SURROGATE,                                               // 0xE0..0xEF
    TOO_SHORT | TOO_LARGE | OVERLONG_4_OR_TOO_LARGE,                                  // 0xF0..0xFF
};

// Indexed by the previous byte's low nibble.
alignas(16) constexpr uint8_t PREVIOUS_LOW[16] = {
    ANY_LOW | OVERLONG_3 | OVERLONG_2 | OVERLONG_4_OR_TOO_LARGE,  // C0, E0, F0
    ANY_LOW | OVERLONG_2,                                         // C1
    ANY_LOW,
    ANY_LOW,
    ANY_LOW | TOO_LARGE,  // F4
    ANY_LOW | TOO_LARGE | OVERLONG_4_OR_TOO_LARGE,  // F5..FF from here on
    ANY_LOW | TOO_LARGE | OVERLONG_4_OR_TOO_LARGE,
    ANY_LOW | TOO_LARGE | OVERLONG_4_OR_TOO_LARGE,
    ANY_LOW | TOO_LARGE | OVERLONG_4_OR_TOO_LARGE,
    ANY_LOW | TOO_LARGE | OVERLONG_4_OR_TOO_LARGE,
    ANY_LOW | TOO_LARGE | OVERLONG_4_OR_TOO_LARGE,
    ANY_LOW | TOO_LARGE | OVERLONG_4_OR_TOO_LARGE,
    ANY_LOW | TOO_LARGE | OVERLONG_4_OR_TOO_LARGE,
    ANY_LOW | TOO_LARGE | OVERLONG_4_OR_TOO_LARGE | SURROGATE,  // ED (and FD)
    ANY_LOW | TOO_LARGE | OVERLONG_4_OR_TOO_LARGE,
    ANY_LOW | TOO_LARGE | OVERLONG_4_OR_TOO_LARGE,
};

// Indexed by the current byte's high nibble.
constexpr uint8_t CONTINUATION = TOO_LONG | OVERLONG_2 | TWO_CONTS;  // every continuation byte
alignas(16) constexpr uint8_t CURRENT_HIGH[16] = {
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,  // ASCII
    CONTINUATION | OVERLONG_3 | OVERLONG_4_OR_TOO_LARGE,  // 0x80..0x8F
    CONTINUATION | OVERLONG_3 | TOO_LARGE,                // 0x90..0x9F
    CONTINUATION | SURROGATE | TOO_LARGE,                 // 0xA0..0xAF
    CONTINUATION | SURROGATE | TOO_LARGE,                 // 0xB0..0xBF
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,           // lead bytes
};

// The largest value each of the last three bytes of a block may have for no sequence to go on
// past the block: no lead at all last, no lead of three or four bytes before it, none of four
// before that. A saturating subtraction of these leaves a byte above zero where one does.
alignas(32) constexpr uint8_t LAST_BYTES_MAX[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xDF, 0xBF,
};

constexpr size_t ITERATION = 64;

// ---- SSE2: ASCII in vectors, the rest a sequence at a time ------------------------------------------

// The offset of the first byte from `i` on that is not ASCII, or `size`.
size_t skip_ascii(const uint8_t* p, size_t size, size_t i) noexcept {
    for (; i + 64 <= size; i += 64) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
        __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
    }
    for (; i + 16 <= size; i += 16) {
        int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
        if (high != 0) return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(high)));
    }
    while (i < size && p[i] < 0x80) ++i;
    return i;
}

}  // namespace

size_t check_sse2(const uint8_t* p, size_t size) noexcept {
    size_t i = 0;
    for (;;) {
        i = skip_ascii(p, size, i);
        if (i == size) return NO_ERROR;
        do {
            long length = sequence_at(p, size, i);
            if (length < 0) return i;
            i += static_cast<size_t>(length);
        } while (i < size && p[i] >= 0x80);
    }
}

// ---- SSSE3: the nibble tables, 16 bytes a vector ------------------------------------------------------

#define VORLAX_SSSE3 __attribute__((target("ssse3")))
#define VORLAX_AVX2 __attribute__((target("avx2")))

namespace {

struct Tables16 {
    __m128i previous_high, previous_low, current_high, nibble, third_lead, fourth_lead, high_bit, last_max;
};

VORLAX_SSSE3 inline Tables16 tables16() {
    return {_mm_load_si128(reinterpret_cast<const __m128i*>(PREVIOUS_HIGH)),
            _mm_load_si128(reinterpret_cast<const __m128i*>(PREVIOUS_LOW)),
            _mm_load_si128(reinterpret_cast<const __m128i*>(CURRENT_HIGH)),
            _mm_set1_epi8(0x0F),
            _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)),
            _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)),
            _mm_set1_epi8(static_cast<char>(0x80)),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(LAST_BYTES_MAX + 16))};
}

// The error bits of the 16 bytes of `input`, `previous` being the 16 bytes before them.
VORLAX_SSSE3 inline __m128i errors16(const Tables16& t, __m128i input, __m128i previous) {
    __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
    __m128i high1 = _mm_and_si128(_mm_srli_epi16(prev1, 4), t.nibble);
    __m128i low1 = _mm_and_si128(prev1, t.nibble);
    __m128i high = _mm_and_si128(_mm_srli_epi16(input, 4), t.nibble);
    __m128i classes = _mm_and_si128(_mm_and_si128(_mm_shuffle_epi8(t.previous_high, high1),
                                                  _mm_shuffle_epi8(t.previous_low, low1)),
                                    _mm_shuffle_epi8(t.current_high, high));
    __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
    __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
    __m128i continues = _mm_or_si128(_mm_subs_epu8(prev2, t.third_lead), _mm_subs_epu8(prev3, t.fourth_lead));
    return _mm_xor_si128(classes, _mm_and_si128(continues, t.high_bit));
}

VORLAX_SSSE3 inline bool any16(__m128i v) {
    return _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())) != 0xFFFF;
}

// One iteration of 64 bytes at `p`: false on an error in it, or on a sequence that the bytes
// before it left unfinished.
VORLAX_SSSE3 inline bool iteration16(const Tables16& t, const uint8_t* p, __m128i& previous, __m128i& incomplete) {
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
    __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 48));
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) == 0) {
        if (any16(incomplete)) return false;
        previous = d;
        return true;
    }
    __m128i error = _mm_or_si128(_mm_or_si128(errors16(t, a, previous), errors16(t, b, a)),
                                 _mm_or_si128(errors16(t, c, b), errors16(t, d, c)));
    previous = d;
    incomplete = _mm_subs_epu8(d, t.last_max);
    return !any16(error);
}

}  // namespace

VORLAX_SSSE3 size_t check_ssse3(const uint8_t* p, size_t size) noexcept {
    const Tables16 t = tables16();
    __m128i previous = _mm_setzero_si128(), incomplete = _mm_setzero_si128();
    size_t i = 0;
    for (; i + ITERATION <= size; i += ITERATION) {
        if (!iteration16(t, p + i, previous, incomplete)) return i;
    }
    alignas(16) uint8_t last[ITERATION] = {};
    if (size > i) std::memcpy(last, p + i, size - i);
    return iteration16(t, last, previous, incomplete) ? NO_ERROR : i;
}

// ---- AVX2: the nibble tables, 32 bytes a vector -------------------------------------------------------

namespace {

struct Tables32 {
    __m256i previous_high, previous_low, current_high, nibble, third_lead, fourth_lead, high_bit, last_max;
};

VORLAX_AVX2 inline __m256i broadcast(const uint8_t (&table)[16]) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(table)));
}

VORLAX_AVX2 inline Tables32 tables32() {
    return {broadcast(PREVIOUS_HIGH),
            broadcast(PREVIOUS_LOW),
            broadcast(CURRENT_HIGH),
            _mm256_set1_epi8(0x0F),
            _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)),
            _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)),
            _mm256_set1_epi8(static_cast<char>(0x80)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(LAST_BYTES_MAX))};
}

// The error bits of the 32 bytes of `input`, given the same bytes shifted by one, two and three
// (prev1, prev2, prev3: the byte before each, and the ones before that).
VORLAX_AVX2 inline __m256i errors32(const Tables32& t, __m256i input, __m256i prev1, __m256i prev2, __m256i prev3) {
    __m256i high1 = _mm256_and_si256(_mm256_srli_epi16(prev1, 4), t.nibble);
    __m256i low1 = _mm256_and_si256(prev1, t.nibble);
    __m256i high = _mm256_and_si256(_mm256_srli_epi16(input, 4), t.nibble);
    __m256i classes = _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(t.previous_high, high1),
                                                        _mm256_shuffle_epi8(t.previous_low, low1)),
                                       _mm256_shuffle_epi8(t.current_high, high));
    __m256i continues =
        _mm256_or_si256(_mm256_subs_epu8(prev2, t.third_lead), _mm256_subs_epu8(prev3, t.fourth_lead));
    return _mm256_xor_si256(classes, _mm256_and_si256(continues, t.high_bit));
}

// The same for the 32 bytes of `input` when `previous` holds the 32 bytes before them. The shifts
// cross the middle of the register: its low half is first joined to the high half of `previous`.
VORLAX_AVX2 inline __m256i errors32_after(const Tables32& t, __m256i input, __m256i previous) {
    __m256i joined = _mm256_permute2x128_si256(previous, input, 0x21);
    return errors32(t, input, _mm256_alignr_epi8(input, joined, 15), _mm256_alignr_epi8(input, joined, 14),
                    _mm256_alignr_epi8(input, joined, 13));
}

// The same for the 32 bytes at `p`, which has three bytes of the text before it: the shifted
// copies are read from memory, which costs less than the shuffles that make them in registers.
VORLAX_AVX2 inline __m256i load32(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

VORLAX_AVX2 inline __m256i errors32_at(const Tables32& t, const uint8_t* p) {
    return errors32(t, load32(p), load32(p - 1), load32(p - 2), load32(p - 3));
}

VORLAX_AVX2 inline bool ascii32(__m256i a, __m256i b) { return _mm256_movemask_epi8(_mm256_or_si256(a, b)) == 0; }

// The bytes from `start` to the end (fewer than 64) as one iteration, copied with the three bytes
// before them (zero bytes at the start of the text) and followed by zero bytes.
VORLAX_AVX2 size_t check_padded_avx2(const Tables32& t, const uint8_t* p, size_t start, size_t size,
                                     __m256i incomplete) {
    uint8_t padded[3 + ITERATION] = {};
    size_t before = start < 3 ? start : 3;
    if (size > start) std::memcpy(padded + 3 - before, p + start - before, before + size - start);
    __m256i a = load32(padded + 3);
    __m256i b = load32(padded + 35);
    if (ascii32(a, b)) return _mm256_testz_si256(incomplete, incomplete) ? NO_ERROR : start;
    __m256i error = _mm256_or_si256(errors32_at(t, padded + 3), errors32_at(t, padded + 35));
    return _mm256_testz_si256(error, error) ? NO_ERROR : start;
}

}  // namespace

// The first 64 bytes are checked in registers (nothing lies before them); every later iteration
// reads its shifted copies from memory, the last one ending at the text's end (it may overlap the
// one before: a byte's check depends only on it and the three before it, so checking it again
// gives the same answer). The end must not lie inside a sequence.
VORLAX_AVX2 size_t check_avx2(const uint8_t* p, size_t size) noexcept {
    const Tables32 t = tables32();
    if (size < ITERATION) return check_padded_avx2(t, p, 0, size, _mm256_setzero_si256());
    __m256i a = load32(p);
    __m256i b = load32(p + 32);
    __m256i incomplete = _mm256_setzero_si256();  // from the last iteration: it ends inside a sequence
    if (!ascii32(a, b)) {
        __m256i error = _mm256_or_si256(errors32_after(t, a, _mm256_setzero_si256()), errors32_after(t, b, a));
        if (!_mm256_testz_si256(error, error)) return 0;
        incomplete = _mm256_subs_epu8(b, t.last_max);
    }
    size_t i = ITERATION;
    for (;;) {
        if (i + ITERATION > size) {
            if (i == size) return _mm256_testz_si256(incomplete, incomplete) ? NO_ERROR : i;
            if (size - ITERATION < 3) return check_padded_avx2(t, p, i, size, incomplete);
            i = size - ITERATION;  // the last iteration, overlapping the one before
        }
        a = load32(p + i);
        b = load32(p + i + 32);
        if (ascii32(a, b)) {
            // Only the bytes before may be wrong: a sequence left unfinished.
            if (!_mm256_testz_si256(incomplete, incomplete)) return i;
            incomplete = _mm256_setzero_si256();
        } else {
            __m256i error = _mm256_or_si256(errors32_at(t, p + i), errors32_at(t, p + i + 32));
            if (!_mm256_testz_si256(error, error)) return i;
            incomplete = _mm256_subs_epu8(b, t.last_max);
        }
        if (i + ITERATION == size) return _mm256_testz_si256(incomplete, incomplete) ? NO_ERROR : i;
        i += ITERATION;
    }
}

}  // namespace vorlax::utf8

#endif  // __x86_64__
