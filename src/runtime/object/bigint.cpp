#include "runtime/object/bigint.h"

#include <cstdlib>

#include "vorlax/keys.h"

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

// The rule is the key contract's (vorlax/keys.h): one definition of what fits 64 bits.
std::optional<int64_t> bigint_exact_i64(const BigIntBody& n) {
    int64_t exact;
    if (!vorlax_bigint_exact_integer(reinterpret_cast<const VxBigIntBody*>(&n), &exact)) return std::nullopt;
    return exact;
}

int integer_of_word(ValueWord word, int64_t& value) noexcept {
    const Value v = Value::from_bits(word);
    if (v.is_float()) return -1;
    switch (v.kind()) {
    case ValueKind::Int: value = v.as_int(); return 1;
    case ValueKind::Bool: value = v.as_bool() ? 1 : 0; return 1;
    case ValueKind::BigInt: {
        std::optional<int64_t> exact = bigint_exact_i64(*v.body_as<BigIntBody>());
        if (!exact) return 0;
        value = *exact;
        return 1;
    }
    default: return -1;
    }
}

bool number_of_word(ValueWord word, double& value) noexcept {
    const Value v = Value::from_bits(word);
    if (v.is_float()) {
        value = v.as_float();
        return true;
    }
    switch (v.kind()) {
    case ValueKind::Int: value = static_cast<double>(v.as_int()); return true;
    case ValueKind::Bool: value = v.as_bool() ? 1.0 : 0.0; return true;
    case ValueKind::BigInt:
        // Through the decimal digits, which strtod rounds to the nearest double as float() does
        // (mpz_get_d would truncate); beyond the largest double it is an infinity.
        value = std::strtod(bigint_decimal(*v.body_as<BigIntBody>()).c_str(), nullptr);
        return true;
    default: return false;
    }
}

int bigint_compare(const BigIntBody& a, const BigIntBody& b) {
    int c = mpz_cmp(&a, &b);
    // mpz_cmp promises only a sign, so this narrows it to -1, 0 or 1.
    return (c > 0) - (c < 0);
}

void bigint_clear(BigIntBody& n) { mpz_clear(&n); }

}  // namespace vorlax
