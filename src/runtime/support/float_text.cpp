// The text of a double, shared by the display of value words and the CPython face's output.
#include "runtime/support/float_text.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

namespace vorlax {

namespace {

// The decimal digits of a finite, non-zero double whose exact value is m / 10**k with m below
// 2**53 and k at most 22 (an integer below 2**53, 2.5, 0.375; not 0.1, whose exact value is long):
// m's digits, and the point's place counted from the first digit. They are the digits repr() shows:
// the exact value is the nearest text there is, and no text with fewer digits reads back as the
// same double, since the doubles next to it are at most 2**-k away (its last binary digit is worth
// 2**-k, and 1 for an integer below 2**53) while any text with fewer places is at least 10**-k
// from it. False for any other double.
bool exact_short_digits(double value, char* digits, size_t& count, int& point) {
    constexpr uint64_t MANTISSA_MASK = (uint64_t{1} << 52) - 1;
    constexpr uint64_t LIMIT = uint64_t{1} << 53;
    static constexpr uint64_t POWERS_OF_FIVE[] = {1, 5, 25, 125, 625, 3125, 15625, 78125, 390625, 1953125, 9765625,
                                                  48828125, 244140625, 1220703125, 6103515625, 30517578125,
                                                  152587890625, 762939453125, 3814697265625, 19073486328125,
                                                  95367431640625, 476837158203125, 2384185791015625};
    const auto bits = std::bit_cast<uint64_t>(value);
    const auto biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0) return false;  // zero and the subnormals take the general road
    uint64_t mantissa = (bits & MANTISSA_MASK) | (uint64_t{1} << 52);
    const int zeros = std::countr_zero(mantissa);
    mantissa >>= zeros;
    const int exponent = biased - 1075 + zeros;  // |value| == mantissa * 2**exponent, mantissa odd
    uint64_t whole;  // the digits as an integer below 2**53
    int after_point;
    if (exponent >= 0) {
        if (exponent + std::bit_width(mantissa) > 53) return false;
        whole = mantissa << exponent;
        after_point = 0;
    } else {  // mantissa / 2**f == mantissa * 5**f / 10**f, and that last digit is odd: no fewer places
        const int places = -exponent;
        if (places >= static_cast<int>(std::size(POWERS_OF_FIVE)) || mantissa >= LIMIT / POWERS_OF_FIVE[places]) return false;
        whole = mantissa * POWERS_OF_FIVE[places];
        after_point = places;
    }
    count = static_cast<size_t>(std::to_chars(digits, digits + FLOAT_TEXT_SIZE, whole).ptr - digits);
    point = static_cast<int>(count) - after_point;
    return true;
}

}  // namespace

size_t float_text(double value, char* out) {
    auto copy = [out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        return text.size();
    };
    if (std::isnan(value)) return copy("nan");
    if (std::isinf(value)) return copy(value < 0 ? "-inf" : "inf");

    char digits[FLOAT_TEXT_SIZE];
    size_t count = 0;
    int point = 0;  // where the point goes, counted from the first digit: 1 for "d.ddd"
    if (!exact_short_digits(std::fabs(value), digits, count, point)) {
        // The shortest round-trip digits in scientific form: [-]d[.ddd]e(+|-)dd[d].
        char scientific[FLOAT_TEXT_SIZE];
        const char* const end = std::to_chars(scientific, scientific + sizeof scientific, std::fabs(value),
                                              std::chars_format::scientific).ptr;
        const char* const e = static_cast<const char*>(std::memchr(scientific, 'e', static_cast<size_t>(end - scientific)));
        int exponent = 0;
        std::from_chars(e + (e[1] == '+' ? 2 : 1), end, exponent);
        for (const char* c = scientific; c < e; ++c) {
            if (*c != '.') digits[count++] = *c;
        }
        point = exponent + 1;
    }

    char* at = out;
    if (std::signbit(value)) *at++ = '-';
    if (point <= -4 || point > 16) {  // d.ddde-XX
        while (count > 1 && digits[count - 1] == '0') --count;
        *at++ = digits[0];
        if (count > 1) {
            *at++ = '.';
            at = std::copy_n(digits + 1, count - 1, at);
        }
        const int exponent = point - 1;
        *at++ = 'e';
        *at++ = exponent < 0 ? '-' : '+';
        if (std::abs(exponent) < 10) *at++ = '0';
        at = std::to_chars(at, at + 4, std::abs(exponent)).ptr;
    } else if (point <= 0) {  // 0.000ddd
        *at++ = '0';
        *at++ = '.';
        at = std::fill_n(at, -point, '0');
        at = std::copy_n(digits, count, at);
    } else if (static_cast<size_t>(point) < count) {  // dd.ddd
        at = std::copy_n(digits, point, at);
        *at++ = '.';
        at = std::copy_n(digits + point, count - static_cast<size_t>(point), at);
    } else {  // ddd000.0
        at = std::copy_n(digits, count, at);
        at = std::fill_n(at, static_cast<size_t>(point) - count, '0');
        *at++ = '.';
        *at++ = '0';
    }
    return static_cast<size_t>(at - out);
}

}  // namespace vorlax
