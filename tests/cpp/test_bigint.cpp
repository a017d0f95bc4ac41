// Big integers over GMP bodies: text, exact 64-bit value, comparison, truth.
#include <gtest/gtest.h>

#include <optional>

#include "host_results.h"
#include "host/lib/values.h"
#include "runtime/object/bigint.h"
#include "runtime/operations/truth.h"

using namespace vorlax;

namespace {

// Checks big integers by parsing decimal or hexadecimal text into an owned value and reading its
// GMP body directly. One test runs a table of rows, each giving the expected texts, truth and
// 64-bit value, with nullopt where the number does not fit. The others change a body in place and
// compare pairs of bodies. The body references are borrowed, so the owning values must outlive
// them.
struct BigCase {
    const char* decimal;
    const char* hex;
    std::optional<int64_t> exact;
    bool truthy;
};

TEST(BigInt, TextExactValueAndTruthAcrossThe64BitBoundaries) {
    const BigCase cases[] = {
        {"0", "0", 0, false},
        {"5", "5", 5, true},
        {"-1", "-1", -1, true},
        {"9223372036854775807", "7fffffffffffffff", INT64_MAX, true},
        {"9223372036854775808", "8000000000000000", std::nullopt, true},  // 2^63: size 1, no exact value
        {"-9223372036854775808", "-8000000000000000", INT64_MIN, true},    // -2^63: size -1, exact
        {"-9223372036854775809", "-8000000000000001", std::nullopt, true},
        {"18446744073709551615", "ffffffffffffffff", std::nullopt, true},
        {"18446744073709551616", "10000000000000000", std::nullopt, true},  // 2^64: size 2
        {"-1180591620717411303424", "-400000000000000000", std::nullopt, true},  // -2^70
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.decimal);
        OwnedValue v = host::make_bigint(c.decimal);
        const auto& body = *v.get().body_as<BigIntBody>();
        EXPECT_EQ(bigint_decimal(body), c.decimal);
        EXPECT_EQ(bigint_hex(body), c.hex);
        EXPECT_EQ(bigint_exact_i64(body), c.exact);
        EXPECT_EQ(is_truthy(v.get()), c.truthy);
    }
}

// The starting number exceeds 2^64, so it needs two 64-bit limbs. Setting it to zero clears the
// size but not the allocation, so truth, text and exact value must follow _mp_size, not _mp_alloc.
TEST(BigInt, ZeroIsFalseWhateverItsAllocation) {
    OwnedValue v = host::make_bigint("123456789012345678901234567890");
    auto& body = *v.get().body_as<BigIntBody>();
    EXPECT_GE(body._mp_alloc, 2);
    mpz_set_ui(&body, 0);  // keeps its limbs allocated
    EXPECT_EQ(body._mp_size, 0);
    EXPECT_FALSE(is_truthy(v.get()));
    EXPECT_EQ(bigint_decimal(body), "0");
    EXPECT_EQ(bigint_exact_i64(body), 0);
}

// The results must be exactly -1, 0 or 1, not just of the right sign. A is -2^64, larger in
// magnitude than B yet smaller in value, so sign has to come before limb count. C and C2 are
// separate bodies for 2^64, parsed in base 10 and base 16, so equality cannot rest on identity.
TEST(BigInt, ComparisonGivesTheSignOfTheDifference) {
    OwnedValue a = host::make_bigint("-18446744073709551616"),
               b = host::make_bigint("5"),
               c = host::make_bigint("18446744073709551616"),
               c2 = host::make_bigint("10000000000000000", 16);
    auto& A = *a.get().body_as<BigIntBody>();
    auto& B = *b.get().body_as<BigIntBody>();
    auto& C = *c.get().body_as<BigIntBody>();
    auto& C2 = *c2.get().body_as<BigIntBody>();
    EXPECT_EQ(bigint_compare(A, B), -1);
    EXPECT_EQ(bigint_compare(C, B), 1);
    EXPECT_EQ(bigint_compare(C, C2), 0);
    EXPECT_EQ(bigint_compare(A, C), -1);
}

}  // namespace
