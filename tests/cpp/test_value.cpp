// The value word: classification, immediates, float canonicalisation, references and truth.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host_results.h"
#include "host/lib/values.h"
#include "runtime/object/heap.h"
#include "runtime/operations/truth.h"
#include "runtime/object/value.h"

using namespace vorlax;

namespace {

// Pins down the 64-bit layout of Value from outside: raw words go in through from_bits or a maker,
// and kind, payload or exact bits are compared with literal tables. The layout tests come first,
// since reference counting and truth both rest on telling heap words, immediates and floats apart.
// Heap objects come from the host helpers as owning handles; a test either keeps the handle alive
// and borrows its word, or releases it and balances the count by hand. The tests share no state,
// so they can run in any order.
struct Classified {
    uint64_t word;
    bool is_float;
    ValueKind kind;  // meaningful when !is_float
};

// A tagged word has bits 62-51 all set, and bits 50-47 then select the kind. For
// 0x7FF9800000000005 those four bits are 0011, which gives Symbol, and the payload left in the low
// bits is 5.
TEST(ValueWord, ClassifiesWordsByTheirTopBits) {
    const Classified cases[] = {
        {0x7FF8000000000000, false, ValueKind::Int},
        {0x7FF8800000000001, false, ValueKind::Bool},
        {0x7FF9000000000000, false, ValueKind::Nil},
        {0x7FF9800000000005, false, ValueKind::Symbol},
        {0x7FFC000000001000, false, ValueKind::Str},
        {0x7FFF800000000000, false, ValueKind::Extended},
        // Bit 63 takes no part in classification.
        {0xFFFC000000000123, false, ValueKind::Str},
        {0xFFF8000000000000, false, ValueKind::Int},
        {0xFFFF000000000007, false, ValueKind::TypeRef},
        // Floats: anything whose bits 62-51 are not all ones.
        {0x0000000000000000, true, {}},
        {0x8000000000000000, true, {}},
        {0x7FF0000000000000, true, {}},  // +inf
        {0xFFF0000000000000, true, {}},  // -inf
        {0x7FF0000000000001, true, {}},  // the canonical NaN
        {0x7FF4000000000000, true, {}},  // a signalling NaN
        {0x3FF0000000000000, true, {}},  // 1.0
    };
    for (const auto& c : cases) {
        Value v = Value::from_bits(c.word);
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        EXPECT_EQ(v.is_float(), c.is_float);
        // Float rows carry a placeholder kind, so kind() is compared just for tagged words.
        if (!c.is_float) {
            EXPECT_EQ(v.kind(), c.kind);
            EXPECT_TRUE(v.is(c.kind));
        }
    }
    EXPECT_TRUE(Value::from_bits(0xFFFC000000000123).is(ValueKind::Str));
    // +inf has zeros in bits 50-47, the same as Int, so is() has to check the tag bits as well as
    // the kind field.
    EXPECT_FALSE(Value::from_bits(0x7FF0000000000000).is(ValueKind::Int));
}

// The payload is a two's complement number with its sign in bit 46. Forty-seven one bits decode to
// -1, and 0x400000000000, with bit 46 alone, decodes to -2^46.
TEST(ValueWord, SmallIntegersDecodeAcrossTheirRange) {
    const std::pair<uint64_t, int64_t> cases[] = {
        {0x7FF8000000000000, 0},
        {0x7FF87FFFFFFFFFFF, -1},
        {0x7FF83FFFFFFFFFFF, 70368744177663},
        {0x7FF8400000000000, -70368744177664},
        {0x7FF8000000000001, 1},
        {0xFFF8400000000000, -70368744177664},  // bit 63 ignored
    };
    for (auto [word, n] : cases) {
        EXPECT_EQ(Value::from_bits(word).as_int(), n) << std::hex << word;
        // The encoder leaves bit 63 clear, so the mask lets the row with that bit set share the
        // expected encoding.
        EXPECT_EQ(Value::integer(n).bits(), word & 0x7FFFFFFFFFFFFFFF);
    }
    // The encoder keeps 47 bits without a check: 2^46 wraps to -2^46.
    EXPECT_EQ(Value::integer(int64_t{1} << 46).as_int(), -(int64_t{1} << 46));
}

TEST(ValueWord, ImmediateMakersUseTheirPrefixes) {
    EXPECT_EQ(Value::nil().bits(), 0x7FF9000000000000u);
    EXPECT_EQ(Value::boolean(false).bits(), 0x7FF8800000000000u);
    EXPECT_EQ(Value::boolean(true).bits(), 0x7FF8800000000001u);
    EXPECT_EQ(Value::symbol(5).bits(), 0x7FF9800000000005u);
    // The largest 32-bit id must fill the low half without sign extension, which would spill into
    // the prefix.
    EXPECT_EQ(Value::function_ref(0xFFFFFFFF).bits(), 0x7FFB8000FFFFFFFFu);
    EXPECT_EQ(Value::type_ref(3).bits(), 0x7FFF000000000003u);
    EXPECT_EQ(Value::function_ref(0xFFFFFFFF).as_id(), 0xFFFFFFFFu);
    EXPECT_TRUE(Value::boolean(true).as_bool());
    EXPECT_FALSE(Value::boolean(false).as_bool());
}

// A quiet NaN has bit 51 set, so its bits 62-51 are all ones and it would read as a tagged word:
// 0xFFF8000000000000 would pass for the integer 0. The canonical NaN keeps bit 51 clear and so
// stays a float.
TEST(ValueWord, FloatsAreCanonicalisedOnlyWhenTheyWouldReadAsTagged) {
    const std::pair<uint64_t, uint64_t> cases[] = {
        {0xFFF8000000000000, Value::CANONICAL_NAN},  // the processor's default NaN
        {0x7FF8000000000000, Value::CANONICAL_NAN},
        {0x7FFC000000000000, Value::CANONICAL_NAN},
        {0xFFFFFFFFFFFFFFFF, Value::CANONICAL_NAN},
        {0x7FF0000000000001, 0x7FF0000000000001},    // kept: already a float word
        {0x7FF4000000000000, 0x7FF4000000000000},    // signalling NaN kept
        {0x7FF0000000000000, 0x7FF0000000000000},    // +inf kept
        {0x8000000000000000, 0x8000000000000000},    // -0.0 kept
    };
    for (auto [in, out] : cases) {
        EXPECT_EQ(Value::from_float_bits(in).bits(), out) << std::hex << in;
        double d;
        // Copying the bytes keeps the exact NaN pattern; arithmetic on a signalling NaN would set
        // bit 51 and change the expected word.
        std::memcpy(&d, &in, 8);
        EXPECT_EQ(Value::from_float(d).bits(), out) << std::hex << in;
    }
    EXPECT_TRUE(std::isnan(Value::from_float(std::nan("")).as_float()));
    EXPECT_EQ(Value::from_float(0.0 / std::numeric_limits<double>::quiet_NaN()).bits(), Value::CANONICAL_NAN);
}

TEST(ValueWord, ReferenceOperationsIgnoreImmediatesAndFloats) {
    // These words would point at garbage if they were mistaken for heap words.
    const Value immediates[] = {Value::integer(12345), Value::boolean(true), Value::nil(), Value::symbol(7),
                                Value::function_ref(9), Value::type_ref(4), Value::from_float(2.5),
                                Value::from_bits(Value::CANONICAL_NAN)};
    // Neither call returns anything to compare, so passing means that no payload was followed as
    // an address.
    for (Value v : immediates) {
        EXPECT_FALSE(v.is_heap());
        add_ref(v);
        drop_ref(v);
    }
}

TEST(ValueWord, HeapReferencesCountAndTheLastDropDestroys) {
    // The counts themselves are what this test watches: the reference is handled by hand.
    Value s = host::make_str("hello").release();
    EXPECT_TRUE(s.is_heap());
    EXPECT_EQ(host::strong_count(s), 1);
    add_ref(s);
    add_ref(s);
    EXPECT_EQ(host::strong_count(s), 3);
    drop_ref(s);
    drop_ref(s);
    EXPECT_EQ(host::strong_count(s), 1);
    drop_ref(s);  // frees: AddressSanitizer catches a leak or a double free here
}

TEST(ValueWordDeathTest, StrongCountOverflowAborts) {
    // The block runs in a child process, so the abort and the altered count never reach the other
    // tests. Setting the count to its maximum makes the very next add_ref the overflowing one.
    EXPECT_DEATH(
        {
            Value s = host::make_str("x").release();
            header_of(s.body())->strong = std::numeric_limits<int64_t>::max();
            add_ref(s);
        },
        "reference count overflow");
}

TEST(ValueWord, TruthOfEveryKindThatExists) {
    struct Case {
        const char* what;
        // Borrowed: the word holds no reference of its own.
        Value value;
        bool truthy;
    };
    // These handles must outlive the table and the loop, because the rows store plain words from
    // get().
    OwnedValue empty_str = host::make_str(""), str = host::make_str("a");
    // The explicit length matters: built from the pointer alone, the view would stop at the NUL
    // and be empty, which is falsy.
    OwnedValue empty_bytes = host::make_bytes(""), bytes = host::make_bytes(std::string_view("\0", 1));
    OwnedValue empty_tuple = host::make_tuple({}), tuple = host::make_tuple({Value::nil()});
    OwnedValue zero_big = host::make_bigint("0"), big = host::make_bigint("-1");
    // A complex is false when both parts equal zero, and -0.0 does. NaN differs from zero, so one
    // NaN part makes it true, as does a lone imaginary part.
    OwnedValue zero_complex = host::make_complex(0.0, -0.0), complex_nan = host::make_complex(NAN, 0.0),
               complex_imag = host::make_complex(0.0, 1.0);
    // Symbol, function and type 0 have zero payloads yet are true, so a zero payload cannot stand
    // for false across kinds. The 5e-324 row, the smallest subnormal, fails if tiny floats are
    // rounded to zero.
    const Case cases[] = {
        {"nil", Value::nil(), false},
        {"false", Value::boolean(false), false},
        {"true", Value::boolean(true), true},
        {"0", Value::integer(0), false},
        {"-1", Value::integer(-1), true},
        {"0.0", Value::from_float(0.0), false},
        {"-0.0", Value::from_float(-0.0), false},
        {"nan", Value::from_bits(Value::CANONICAL_NAN), true},
        {"inf", Value::from_float(INFINITY), true},
        {"tiny", Value::from_float(5e-324), true},
        {"symbol 0", Value::symbol(0), true},
        {"function 0", Value::function_ref(0), true},
        {"type 0", Value::type_ref(0), true},
        {"''", empty_str.get(), false},
        {"'a'", str.get(), true},
        {"b''", empty_bytes.get(), false},
        {"b'\\0'", bytes.get(), true},
        {"()", empty_tuple.get(), false},
        {"(None,)", tuple.get(), true},
        {"big 0", zero_big.get(), false},
        {"big -1", big.get(), true},
        {"0j", zero_complex.get(), false},
        {"nan+0j", complex_nan.get(), true},
        {"1j", complex_imag.get(), true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_truthy(c.value), c.truthy) << c.what;
}

}  // namespace
