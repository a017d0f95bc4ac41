// Big integers: reading the GMP integer bodies that the VM makes (truth, text, exact 64-bit value,
// comparison, destruction). The libraries never create big integers of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "runtime/object/heap.h"

namespace vorlax {

inline bool bigint_is_zero(const BigIntBody& n) { return n._mp_size == 0; }

// The number in base 10, "-" first when negative, "0" for zero.
std::string bigint_decimal(const BigIntBody& n);
// The number in base 16, lower-case digits, "-" first when negative, no prefix.
std::string bigint_hex(const BigIntBody& n);
// Appends the base-`base` digits to `out` (base 10 or 16).
void bigint_append_digits(const BigIntBody& n, int base, std::string& out);

// The value when it lies within [-2^63, 2^63 - 1], read from the size and the first limb.
std::optional<int64_t> bigint_exact_i64(const BigIntBody& n);

// The sign of a - b.
int bigint_compare(const BigIntBody& a, const BigIntBody& b);

// Frees the limbs (mpz_clear).
void bigint_clear(BigIntBody& n);

}  // namespace vorlax
