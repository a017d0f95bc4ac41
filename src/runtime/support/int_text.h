// The decimal text of an integer, written straight into a buffer: the digit count comes from the
// number's bit width and one table lookup, then the digits go in two at a time from the end. The
// same text as std::to_chars in base 10, in about half its instructions for the short numbers that
// scripts print most.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorlax {

namespace int_text_detail {

inline constexpr char DIGIT_PAIRS[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr uint64_t POWERS_OF_TEN[20] = {1ull,
                                               10ull,
                                               100ull,
                                               1000ull,
                                               10000ull,
                                               100000ull,
                                               1000000ull,
                                               10000000ull,
                                               100000000ull,
                                               1000000000ull,
                                               10000000000ull,
                                               100000000000ull,
                                               1000000000000ull,
                                               10000000000000ull,
                                               100000000000000ull,
                                               1000000000000000ull,
                                               10000000000000000ull,
                                               100000000000000000ull,
                                               1000000000000000000ull,
                                               10000000000000000000ull};

// The number of decimal digits of `n` (1 for 0).
[[gnu::always_inline]] inline size_t digit_count(uint64_t n) {
    // bit_width * 1233 / 4096 is floor(log10(2^bit_width)): the count, or one less.
    size_t guess = (static_cast<size_t>(std::bit_width(n | 1)) * 1233) >> 12;
    return guess + ((n | 1) >= POWERS_OF_TEN[guess] ? 1 : 0);  // | 1: 0 has one digit
}

}  // namespace int_text_detail

// The longest text: "-9223372036854775808".
inline constexpr size_t INT_TEXT_MAX = 20;

// Writes the decimal text of `n` at `out` (room for INT_TEXT_MAX bytes); returns its length.
[[gnu::always_inline]] inline size_t write_int_text(char* out, int64_t n) {
    using namespace int_text_detail;
    uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    size_t sign = n < 0 ? 1 : 0;
    out[0] = '-';  // overwritten by the first digit when there is no sign
    size_t length = sign + digit_count(magnitude);
    char* at = out + length;
    while (magnitude > UINT32_MAX) {  // the rare long numbers, until the rest fits 32 bits
        uint64_t quotient = magnitude / 100;
        at -= 2;
        std::memcpy(at, DIGIT_PAIRS + 2 * (magnitude - quotient * 100), 2);
        magnitude = quotient;
    }
    // 32-bit division by a constant: a shorter multiply than the 64-bit one.
    auto rest = static_cast<uint32_t>(magnitude);
    while (rest >= 100) {
        uint32_t quotient = rest / 100;
        at -= 2;
        std::memcpy(at, DIGIT_PAIRS + 2 * (rest - quotient * 100), 2);
        rest = quotient;
    }
    if (rest >= 10) {
        std::memcpy(at - 2, DIGIT_PAIRS + 2 * rest, 2);
    } else {
        at[-1] = static_cast<char>('0' + rest);
    }
    return length;
}

}  // namespace vorlax
