/*
 * Turns GMP integers into text, 64-bit values and orderings; both text functions go through one
 * appending routine that writes straight into the string's buffer.
 */
#include "runtime/object/bigint.h"

namespace vorlax {

void bigint_append_digits(const BigIntBody& n, int base, std::string& out) {
    // mpz_sizeinbase may overshoot by one; room for the sign and the NUL that mpz_get_str writes.
    size_t room = mpz_sizeinbase(&n, base) + 2;
    size_t start = out.size();
    out.resize(start + room);
    mpz_get_str(out.data() + start, base, &n);
    // Cuts the string at the NUL, dropping unused room: 255 in base 16 reserves 4 characters and
    // keeps 2.
    out.resize(start + std::char_traits<char>::length(out.data() + start));
}

std::string bigint_decimal(const BigIntBody& n) {
    std::string out;
    bigint_append_digits(n, 10, out);
    return out;
}

std::string bigint_hex(const BigIntBody& n) {
    std::string out;
    bigint_append_digits(n, 16, out);
    return out;
}

std::optional<int64_t> bigint_exact_i64(const BigIntBody& n) {
    constexpr uint64_t top = uint64_t{1} << 63;
    // GMP puts the sign in the size and the limb count in its magnitude, so two or more limbs
    // never fit.
    switch (n._mp_size) {
    case 0:
        return 0;
    case 1:
        if (n._mp_d[0] < top) return static_cast<int64_t>(n._mp_d[0]);
        return std::nullopt;
    case -1:
        if (n._mp_d[0] <= top) return static_cast<int64_t>(0 - n._mp_d[0]);  // -2^63 wraps exactly
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

int bigint_compare(const BigIntBody& a, const BigIntBody& b) {
    int c = mpz_cmp(&a, &b);
    // mpz_cmp promises only a sign, so this narrows it to -1, 0 or 1.
    return (c > 0) - (c < 0);
}

void bigint_clear(BigIntBody& n) { mpz_clear(&n); }

}  // namespace vorlax
