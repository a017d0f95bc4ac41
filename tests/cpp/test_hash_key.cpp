// Dict and set keys: equality and hash across kinds, the hash encoding against an independent
// encoder and SipHash (CPython's), debug texts, ownership of copies, releases and conversions, and
// the conversion of values into keys.
#include <gtest/gtest.h>

#include "host_results.h"
#include "python_oracle.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "host/lib/values.h"
#include "runtime/collections/hash_key.h"
#include "runtime/operations/key_from_value.h"
#include "runtime/hash/hash_key_source.h"
#include "runtime/object/heap.h"
#include "runtime/object/make.h"

using namespace vorlax;

namespace {

// These are kept as bit patterns because a double comparison cannot tell zeros apart by sign or
// match a NaN with itself. Both quiet patterns have bit 51 set, and the negative one also carries
// the payload 0x123. The signalling pattern has bit 51 clear and bit 50 set.
constexpr uint64_t QUIET_NAN = 0x7FF8000000000000ull;
constexpr uint64_t NEGATIVE_QUIET_NAN = 0xFFF8000000000123ull;
constexpr uint64_t SIGNALLING_NAN = 0x7FF4000000000000ull;
constexpr uint64_t PLUS_ZERO = 0x0000000000000000ull;
constexpr uint64_t MINUS_ZERO = 0x8000000000000000ull;
constexpr uint64_t ONE = 0x3FF0000000000000ull;

// Owns the keys a test builds and releases them when the test ends.
class KeyPool {
public:
    HashKey add(OwnedKey key) {
        // The view must be taken before the move, which leaves the holder with Nil. It carries no
        // reference of its own, so it may be used only while the pool lives.
        HashKey view = key.get();  // a view; the pool keeps the ownership
        m_keys.push_back(std::move(key));
        return view;
    }
    // The string's reference goes straight into the key.
    HashKey str(std::string_view text) {
        return add(OwnedKey::adopt(HashKey::str(host::make_str(text).release().body_as<StrBody>())));
    }
    // A small number stays a big integer key here, which lets the tests set BigInt 1 against Int
    // 1. The base allows one value to be written in two ways: "10000000000000000" in base 16 is
    // 2^64.
    HashKey big(std::string_view digits, int base = 10) {
        return add(OwnedKey::adopt(HashKey::bigint(host::make_bigint(digits, base).release().body_as<BigIntBody>())));
    }
    // The elements are copied into the new key, so the views stay owned by the pool.
    HashKey tuple(const std::vector<HashKey>& elements) {
        // make_tuple_key moves the elements out of the array it is given, so it gets fresh copies.
        // Handing over the pool's own holders would empty them and leave earlier views without an
        // owner.
        std::vector<OwnedKey> owned = copies(elements);
        return add(make_tuple_key(owned));
    }
    HashKey strukt(uint32_t type_id, uint64_t shape_sig, const std::vector<HashKey>& fields,
                   std::optional<int64_t> hash_override = std::nullopt) {
        // The fields are copied for the same reason as a tuple's elements. The override travels
        // beside them and does not replace them in the key, so equality can still compare the
        // fields.
        std::vector<OwnedKey> owned = copies(fields);
        return add(make_struct_key(type_id, shape_sig, owned, hash_override));
    }

private:
    static std::vector<OwnedKey> copies(const std::vector<HashKey>& keys) {
        std::vector<OwnedKey> out;
        for (const HashKey& key : keys) out.push_back(key_copy(key));
        return out;
    }
    std::deque<OwnedKey> m_keys;
};

HashKey flt(double d) { return HashKey::from_double(d); }

// ---- equality and hash --------------------------------------------------------------------------

struct PairCase {
    const char* what;
    HashKey a;
    HashKey b;
    bool equal;
};

// Each pair is compared in both orders, so a rule written for only one order of two kinds shows
// up. Pairs that are equal must also hash alike, or a lookup with 1.0 could miss an entry stored
// under 1.
TEST(HashKey, EqualityAcrossKindsAndEqualKeysHashAlike) {
    KeyPool pool;
    // A Float NaN is unequal even to itself, and a tuple holding one inherits that. Complex keys
    // compare their two bit patterns instead, so there the same NaN is equal while +0.0 and -0.0
    // differ.
    HashKey nan = HashKey::float_bits(QUIET_NAN);
    HashKey int_min = HashKey::integer(INT64_MIN);
    // Numeric kinds meet through their exact signed 64-bit integer. Float -0.0 and Int 0 both give
    // 0 and are equal. Float 2^63 has no such integer, because the range ends at 2^63 - 1, so it
    // differs even from BigInt 2^63. The same holds for Float -2^63 against Int -2^63, although
    // BigInt -2^63 does reach that integer.
    const PairCase cases[] = {
        {"Int 1 / Bool true", HashKey::integer(1), HashKey::boolean(true), true},
        {"Int 1 / Float 1.0", HashKey::integer(1), flt(1.0), true},
        {"Int 1 / BigInt 1", HashKey::integer(1), pool.big("1"), true},
        {"Bool true / Float 1.0", HashKey::boolean(true), flt(1.0), true},
        {"Bool true / BigInt 1", HashKey::boolean(true), pool.big("1"), true},
        {"Float 1.0 / BigInt 1", flt(1.0), pool.big("1"), true},
        {"Bool false / Int 0", HashKey::boolean(false), HashKey::integer(0), true},
        {"Float -0.0 / Int 0", flt(-0.0), HashKey::integer(0), true},
        {"Float -0.0 / Float +0.0", flt(-0.0), flt(0.0), true},
        {"Float 0.5 / Float 0.5", flt(0.5), flt(0.5), true},
        {"Float 1.5 / BigInt 1", flt(1.5), pool.big("1"), false},
        {"NaN / itself", nan, nan, false},
        {"NaN / another NaN", nan, HashKey::float_bits(QUIET_NAN), false},
        {"Float inf / Float inf", flt(INFINITY), flt(INFINITY), true},
        {"Float 2^63 / BigInt 2^63", flt(9223372036854775808.0), pool.big("9223372036854775808"), false},
        {"BigInt 2^63 / Int max", pool.big("9223372036854775808"), HashKey::integer(INT64_MAX), false},
        {"BigInt 2^63 / Int min", pool.big("9223372036854775808"), int_min, false},
        {"BigInt -2^63 / Int -2^63", pool.big("-9223372036854775808"), int_min, true},
        {"Float -2^63 / Int -2^63 (the float has no exact integer)", flt(-9223372036854775808.0), int_min, false},
        {"BigInt 2^64 / BigInt 2^64", pool.big("18446744073709551616"), pool.big("10000000000000000", 16), true},
        {"BigInt 2^64 / BigInt -2^64", pool.big("18446744073709551616"), pool.big("-18446744073709551616"), false},
        {"Nil / Nil", HashKey::nil(), HashKey::nil(), true},
        {"Nil / Bool false", HashKey::nil(), HashKey::boolean(false), false},
        {"Nil / Int 0", HashKey::nil(), HashKey::integer(0), false},
        {"Symbol 3 / Symbol 3", HashKey::symbol(3), HashKey::symbol(3), true},
        {"Symbol 3 / Symbol 4", HashKey::symbol(3), HashKey::symbol(4), false},
        {"Symbol 3 / Int 3", HashKey::symbol(3), HashKey::integer(3), false},
        {"Str ab / another Str ab", pool.str("ab"), pool.str("ab"), true},
        {"Str ab / Str abc", pool.str("ab"), pool.str("abc"), false},
        {"Str empty / Str empty", pool.str(""), pool.str(""), true},
        {"Str 1 / Int 1", pool.str("1"), HashKey::integer(1), false},
        {"Tuple (1, a) / Tuple (1.0, a)", pool.tuple({HashKey::integer(1), pool.str("a")}),
         pool.tuple({flt(1.0), pool.str("a")}), true},
        {"Tuple () / Tuple ()", pool.tuple({}), pool.tuple({}), true},
        {"Tuple (1,) / Tuple (1, 2)", pool.tuple({HashKey::integer(1)}),
         pool.tuple({HashKey::integer(1), HashKey::integer(2)}), false},
        {"Tuple (1, 2) / Tuple (2, 1)", pool.tuple({HashKey::integer(1), HashKey::integer(2)}),
         pool.tuple({HashKey::integer(2), HashKey::integer(1)}), false},
        {"Tuple ((1,),) / Tuple ((true,),)", pool.tuple({pool.tuple({HashKey::integer(1)})}),
         pool.tuple({pool.tuple({HashKey::boolean(true)})}), true},
        {"Tuple (NaN,) / itself", pool.tuple({nan}), pool.tuple({nan}), false},
        {"Tuple () / Nil", pool.tuple({}), HashKey::nil(), false},
        {"Complex +0.0 / Complex -0.0", HashKey::complex(PLUS_ZERO, ONE), HashKey::complex(MINUS_ZERO, ONE), false},
        {"Complex same NaN", HashKey::complex(QUIET_NAN, QUIET_NAN), HashKey::complex(QUIET_NAN, QUIET_NAN), true},
        {"Complex different NaNs", HashKey::complex(QUIET_NAN, 0), HashKey::complex(NEGATIVE_QUIET_NAN, 0), false},
        {"Complex (1, 0) / Float 1.0", HashKey::complex(ONE, PLUS_ZERO), flt(1.0), false},
        {"Struct type 1 / type 2", pool.strukt(1, 77, {HashKey::integer(1)}), pool.strukt(2, 77, {flt(1.0)}), true},
        {"Struct shape 77 / shape 78", pool.strukt(1, 77, {HashKey::integer(1)}), pool.strukt(1, 78, {HashKey::integer(1)}),
         false},
        {"Struct fields (1) / (1, 2)", pool.strukt(1, 77, {HashKey::integer(1)}),
         pool.strukt(1, 77, {HashKey::integer(1), HashKey::integer(2)}), false},
        {"Struct () / Tuple ()", pool.strukt(1, 0, {}), pool.tuple({}), false},
    };
    // The all-zero pair is joined by one in which both words are non-zero and different, so equal
    // keys are shown to agree under more than one container key.
    const HashKeys key_pairs[] = {{0, 0}, {0x0123456789abcdef, 0xfedcba9876543210}};
    for (const PairCase& c : cases) {
        EXPECT_EQ(keys_equal(c.a, c.b), c.equal) << c.what;
        EXPECT_EQ(keys_equal(c.b, c.a), c.equal) << c.what << " (reversed)";
        // Unequal keys are allowed to share a hash, so nothing is asserted about theirs.
        if (!c.equal) continue;
        for (HashKeys k : key_pairs)
            EXPECT_EQ(key_hash(c.a, k.k0, k.k1), key_hash(c.b, k.k0, k.k1)) << c.what;
    }
}

TEST(HashKey, HashDependsOnTheContainerKeyPairButNotOnTypeIdOrOverriddenFields) {
    KeyPool pool;
    HashKey one = pool.str("one");
    // Each half of the key pair is changed alone, which shows that both of them reach the hash.
    EXPECT_NE(key_hash(one, 0, 0), key_hash(one, 1, 0));
    EXPECT_NE(key_hash(one, 0, 0), key_hash(one, 0, 1));

    // The two keys differ in type id, in field values and even in field count, but share shape 77
    // and override -9. With an override only the shape and the override are hashed, so the hashes
    // must match.
    HashKey a = pool.strukt(1, 77, {HashKey::integer(1)}, -9);
    HashKey b = pool.strukt(2, 77, {pool.str("other"), HashKey::nil()}, -9);
    EXPECT_EQ(key_hash(a, 3, 4), key_hash(b, 3, 4));
    EXPECT_FALSE(keys_equal(a, b));  // the override replaces the fields in the hash only
    // ... and takes no part in equality.
    EXPECT_TRUE(keys_equal(a, pool.strukt(1, 77, {HashKey::integer(1)})));
    // Changing the override from -9 to -8, or the shape from 77 to 78, must change the hash, since
    // these are the two values that still feed it.
    EXPECT_NE(key_hash(a, 3, 4), key_hash(pool.strukt(1, 77, {HashKey::integer(1)}, -8), 3, 4));
    EXPECT_NE(key_hash(a, 3, 4), key_hash(pool.strukt(1, 78, {HashKey::integer(1)}, -9), 3, 4));
    // Without an override the fields count.
    EXPECT_NE(key_hash(pool.strukt(1, 77, {HashKey::integer(1)}), 3, 4),
              key_hash(pool.strukt(1, 77, {HashKey::integer(2)}), 3, 4));
}

// key_exact_integer yields a value only for numeric keys that are whole and lie in the signed
// 64-bit range; other keys give an empty optional. Doubles just below 2^63 are 1024 apart, so 2^63
// - 1024 = 9223372036854774784 is accepted and the next double, 2^63, is not.
TEST(HashKey, ExactIntegerOfNumericKeys) {
    KeyPool pool;
    const struct {
        HashKey key;
        std::optional<int64_t> exact;
    } cases[] = {
        {HashKey::integer(-5), -5},
        {HashKey::boolean(true), 1},
        {flt(-0.0), 0},
        {flt(-3.0), -3},
        {flt(2.5), std::nullopt},
        {flt(9223372036854774784.0), INT64_C(9223372036854774784)},  // the largest float below 2^63
        {flt(9223372036854775808.0), std::nullopt},
        {flt(-9223372036854775808.0), std::nullopt},
        {flt(INFINITY), std::nullopt},
        {HashKey::float_bits(QUIET_NAN), std::nullopt},
        {pool.big("-9223372036854775808"), INT64_MIN},
        {pool.big("9223372036854775808"), std::nullopt},
        {HashKey::nil(), std::nullopt},
        {pool.str("1"), std::nullopt},
    };
    // The debug text names the failing row, since the cases carry no label of their own.
    for (const auto& c : cases) EXPECT_EQ(key_exact_integer(c.key), c.exact) << key_debug_text(c.key);
}

// ---- the encoding against an independent encoder ------------------------------------------------

// Builds each key's encoding from the encoding table in Python and hashes it with CPython's hash()
// of bytes, which is SipHash-1-3 keyed with (0, 0) under PYTHONHASHSEED=0.
const char* const ENCODER = R"PY(
import math, struct
def u64(n): return struct.pack('<Q', n)
def i64(n): return struct.pack('<q', n)
def num(n): return b'\x00' + i64(n)
def fbits(bits):
    x = struct.unpack('<d', u64(bits))[0]
    if math.isfinite(x) and abs(x) < 2**63 and x == math.trunc(x):
        return num(int(x))
    return b'\x01' + u64(bits)
def flt(x): return fbits(struct.unpack('<Q', struct.pack('<d', x))[0])
def big(n): return num(n) if -2**63 <= n < 2**63 else b'\x02' + format(n, 'x').encode() + b'\xff'
def nil(): return b'\x03'
def sym(i): return b'\x04' + struct.pack('<I', i)
def text(s): return b'\x05' + s.encode('utf-8') + b'\xff'
def tup(*elements): return b'\x06' + u64(len(elements)) + b''.join(elements)
def cplx(re, im): return b'\x07' + u64(re) + u64(im)
def strct(shape, fields, override=None):
    if override is not None:
        return b'\x08' + u64(shape) + i64(override)
    return b'\x08' + u64(shape) + u64(len(fields)) + b''.join(fields)
)PY";

// CPython maps a hash of -1 to -2; the chance that one of these keys hits it is negligible, and the
// comparison would then fail loudly rather than pass wrongly.
std::vector<uint64_t> python_hashes(const std::vector<std::string>& encodings) {
    // The script is the encoder's definitions followed by a list with one expression per key.
    // Python evaluates the list in order and prints one hash per entry, so results line up with
    // the input by index.
    std::string script = ENCODER;
    script += "for enc in [\n";
    for (const std::string& e : encodings) script += "    " + e + ",\n";
    // CPython's hash is a signed number, while key_hash is compared as an unsigned word. The mask
    // maps a negative result to the same 64 bits: -2 prints as 18446744073709551614.
    script += "]:\n    print(hash(enc) & 0xFFFFFFFFFFFFFFFF)\n";
    return testing_support::python_numbers(script, "hash_key_oracle.py");
}

// Each row pairs a key with a Python expression for the same value, so both columns must change
// together. Int 1, Bool true and Float 1.0 all encode as a zero byte followed by 1 in eight bytes.
// Float -2.5 is not whole, so it encodes as byte 1 and its bit pattern. BigInt 2^63 encodes as
// byte 2, the hex digits 8000000000000000 and a closing 0xff.
TEST(HashKey, HashIsSipHash13OfTheEncodingOfEveryKind) {
    KeyPool pool;
    // With its tag and end byte this text encodes to 102 bytes, which is twelve full eight-byte
    // SipHash blocks and a tail of six, so both the block loop and the tail are exercised.
    const std::string long_text(100, 'z');
    const struct {
        HashKey key;
        std::string python;
    } cases[] = {
        {HashKey::integer(0), "num(0)"},
        {HashKey::integer(-1), "num(-1)"},
        {HashKey::integer(INT64_MIN), "num(-2**63)"},
        {HashKey::integer(INT64_MAX), "num(2**63 - 1)"},
        {HashKey::boolean(true), "num(1)"},
        {HashKey::boolean(false), "num(0)"},
        {flt(1.0), "flt(1.0)"},
        {flt(-0.0), "flt(-0.0)"},
        {flt(-2.5), "flt(-2.5)"},
        {flt(1e300), "flt(1e300)"},
        {flt(9223372036854775808.0), "flt(2.0**63)"},
        {flt(-9223372036854775808.0), "flt(-2.0**63)"},
        {flt(-INFINITY), "flt(-math.inf)"},
        {HashKey::float_bits(NEGATIVE_QUIET_NAN), "fbits(0xFFF8000000000123)"},
        {pool.big("5"), "big(5)"},
        {pool.big("-9223372036854775808"), "big(-2**63)"},
        {pool.big("9223372036854775808"), "big(2**63)"},
        {pool.big("-9223372036854775809"), "big(-2**63 - 1)"},
        {pool.big("-1267650600228229401496703205376"), "big(-2**100)"},
        {pool.big("abcdef0123456789abcdef", 16), "big(0xabcdef0123456789abcdef)"},
        {HashKey::nil(), "nil()"},
        {HashKey::symbol(0), "sym(0)"},
        {HashKey::symbol(0xDEADBEEF), "sym(0xDEADBEEF)"},
        {pool.str(""), "text('')"},
        {pool.str("a\"b"), "text('a\"b')"},
        {pool.str("h\xC3\xA9llo \xE2\x82\xAC"), "text('h\\u00e9llo \\u20ac')"},
        {pool.str(long_text), "text('z' * 100)"},
        {pool.tuple({}), "tup()"},
        {pool.tuple({HashKey::integer(1), pool.str("x"), HashKey::nil()}), "tup(num(1), text('x'), nil())"},
        {pool.tuple({pool.tuple({flt(2.0), pool.big("9223372036854775808")}), pool.tuple({flt(3.5)})}),
         "tup(tup(num(2), big(2**63)), tup(flt(3.5)))"},
        {HashKey::complex(ONE, MINUS_ZERO), "cplx(0x3FF0000000000000, 0x8000000000000000)"},
        {HashKey::complex(QUIET_NAN, SIGNALLING_NAN), "cplx(0x7FF8000000000000, 0x7FF4000000000000)"},
        {pool.strukt(9, 0x1122334455667788, {HashKey::integer(1), pool.str("f")}),
         "strct(0x1122334455667788, [num(1), text('f')])"},
        {pool.strukt(9, 42, {HashKey::integer(1), pool.str("f")}, -7), "strct(42, [], override=-7)"},
        {pool.strukt(9, 42, {}), "strct(42, [])"},
        {pool.tuple({pool.strukt(1, 5, {pool.tuple({HashKey::symbol(2)})}), HashKey::complex(0, ONE)}),
         "tup(strct(5, [tup(sym(2))]), cplx(0, 0x3FF0000000000000))"},
    };
    std::vector<std::string> encodings;
    // The order of the cases is kept, because the hashes come back as bare numbers with nothing to
    // say which key they belong to.
    for (const auto& c : cases) encodings.push_back(c.python);
    std::vector<uint64_t> expected = python_hashes(encodings);
    // A run of the interpreter that yields too few numbers stops the test here, before the loop
    // indexes expected.
    ASSERT_EQ(expected.size(), encodings.size()) << "could not run " VORLAX_PYTHON;
    for (size_t i = 0; i < encodings.size(); ++i)
        EXPECT_EQ(key_hash(cases[i].key, 0, 0), expected[i]) << key_debug_text(cases[i].key) << " as " << encodings[i];
}

// ---- debug text ---------------------------------------------------------------------------------

TEST(HashKey, DebugTexts) {
    KeyPool pool;
    // Floats are printed as the decimal value of their bits, so 1.0 (0x3FF0000000000000) reads
    // 4607182418800017408 and -0.0 reads 2^63. Strings appear between quotes with nothing escaped:
    // a quote, a tab or a backslash inside stands as it is.
    const struct {
        HashKey key;
        const char* text;
    } cases[] = {
        {HashKey::integer(-42), "Int(-42)"},
        {flt(1.0), "Float(4607182418800017408)"},
        {flt(-0.0), "Float(9223372036854775808)"},
        {HashKey::boolean(true), "Bool(true)"},
        {HashKey::boolean(false), "Bool(false)"},
        {HashKey::nil(), "Nil"},
        {HashKey::symbol(4000000000u), "Symbol(4000000000)"},
        {pool.str("a\"b"), "Str(\"a\"b\")"},
        {pool.str("tab\there\\"), "Str(\"tab\there\\\")"},
        {pool.str(""), "Str(\"\")"},
        {pool.big("-18446744073709551616"), "BigInt(-18446744073709551616)"},
        {pool.tuple({}), "Tuple([])"},
        {pool.tuple({HashKey::integer(1), pool.str("x"), pool.tuple({HashKey::nil()})}),
         "Tuple([Int(1), Str(\"x\"), Tuple([Nil])])"},
        {HashKey::complex(ONE, MINUS_ZERO), "Complex(4607182418800017408, 9223372036854775808)"},
        {pool.strukt(1, 2, {HashKey::integer(1)}), "Struct { type_id: 1, shape_sig: 2, fields: [Int(1)], hash_override: None }"},
        {pool.strukt(4294967295u, 18446744073709551615ull, {}, -3),
         "Struct { type_id: 4294967295, shape_sig: 18446744073709551615, fields: [], hash_override: Some(-3) }"},
    };
    for (const auto& c : cases) EXPECT_EQ(key_debug_text(c.key), c.text);
}

// ---- ownership ----------------------------------------------------------------------------------

TEST(HashKeyOwnership, CopiesShareAndReleasesGiveBackEveryReference) {
    OwnedValue s_owner = host::make_str("shared");
    OwnedValue big_owner = host::make_bigint("123456789012345678901234567890");
    Value s = s_owner.get(), big = big_owner.get();
    // The conversion shares the string object instead of copying its text, so the count rises from
    // one to two: the owner and the key.
    KeyConversion str_key = key_from_value(s);
    ASSERT_TRUE(str_key.ok());
    EXPECT_EQ(host::strong_count(s), 2);

    // The big integer's element key takes a reference of its own.
    OwnedKey elements[] = {key_copy(str_key.key.get()),
                           OwnedKey::adopt(HashKey::bigint(OwnedValue::share(big).release().body_as<BigIntBody>()))};
    OwnedKey tuple = make_tuple_key(elements);
    EXPECT_EQ(elements[0].get().tag, HashKeyTag::Nil) << "the elements moved into the tuple key";
    // The string is now held by its owner, str_key and the tuple's element. The copy in
    // elements[0] was moved and not duplicated, or the count would be four. The big integer has
    // only its owner and the tuple.
    EXPECT_EQ(host::strong_count(s), 3);
    EXPECT_EQ(host::strong_count(big), 2);
    // This pointer holds no reference. It stays valid for the checks below because the tuple key
    // keeps the array alive until it is replaced near the end of the test.
    KeyArray* array = tuple.get().key_array();
    EXPECT_EQ(array->header.strong, 1);
    EXPECT_EQ(array->header.weak, 1);
    EXPECT_EQ(array->count, 2u);

    // key_release on a bare record, watched: it gives the references up and leaves Nil.
    HashKey second = key_copy(tuple.get()).release();
    EXPECT_EQ(second.key_array(), array);  // copies share the array
    EXPECT_EQ(array->header.strong, 2);
    EXPECT_EQ(host::strong_count(s), 3);  // the elements are not copied
    // The record came out of its holder through release(), so no destructor will give its
    // reference back and this call must. The array's count falls from 2 to 1, so the elements
    // survive.
    key_release(second);
    EXPECT_EQ(second.tag, HashKeyTag::Nil);
    EXPECT_EQ(array->header.strong, 1);

    // Moving the key into the array changes no count: the string still has three references, and
    // one of them now passes through this element into the struct key.
    OwnedKey str_element[] = {std::move(str_key.key)};
    {
        OwnedKey struct_key = make_struct_key(3, 4, str_element, std::nullopt);  // takes it over
        OwnedKey struct_copy = key_copy(struct_key.get());
        EXPECT_EQ(struct_copy.get().key_array()->header.strong, 2);
        // A move hands the existing reference on, so the array's count stays at 2. A copy would
        // have raised it to 3.
        OwnedKey moved = std::move(struct_copy);
        EXPECT_EQ(struct_copy.get().tag, HashKeyTag::Nil) << "a moved-from holder owns nothing";
        EXPECT_EQ(moved.get().key_array()->header.strong, 2);
    }
    // Leaving the block dropped both struct keys and with them their shared array. That gave back
    // the string reference it had taken over, from three down to two.
    EXPECT_EQ(host::strong_count(s), 2);  // the tuple's element remains

    tuple = OwnedKey();  // the last reference: its elements go too
    EXPECT_EQ(host::strong_count(s), 1);
    EXPECT_EQ(host::strong_count(big), 1);
}

// The count is forced to its limit because reaching it by real copies is out of the question. The
// tuple has one element because an empty tuple key has no array, and so no count to set.
TEST(HashKeyOwnershipDeathTest, ACountPassingTheLargestSignedWordAborts) {
    OwnedKey one[] = {OwnedKey::adopt(HashKey::integer(1))};
    OwnedKey key = make_tuple_key(one);
    key.get().key_array()->header.strong = INT64_MAX;
    EXPECT_DEATH((void)key_copy(key.get()), "overflow");
    // The death statement runs in a child process, so this process still has the forced count. It
    // goes back to the one real reference so that the holder's destructor can free the array.
    key.get().key_array()->header.strong = 1;
}

// Results are compared as raw words, since a comparison of doubles would accept 0.0 for -0.0 and
// reject every NaN. Quiet NaNs of either sign become the canonical one, while the signalling
// pattern passes through unchanged.
TEST(HashKeyToValue, ImmediatesAndFloats) {
    const struct {
        HashKey key;
        uint64_t bits;
    } cases[] = {
        {HashKey::integer(-1), Value::integer(-1).bits()},
        {HashKey::integer((int64_t{1} << 47) + 5), Value::integer(5).bits()},  // only the low 47 bits
        {HashKey::boolean(true), Value::boolean(true).bits()},
        {HashKey::nil(), Value::nil().bits()},
        {HashKey::symbol(77), Value::symbol(77).bits()},
        {flt(0.5), 0x3FE0000000000000ull},
        {flt(-0.0), MINUS_ZERO},
        {HashKey::float_bits(QUIET_NAN), Value::CANONICAL_NAN},
        {HashKey::float_bits(NEGATIVE_QUIET_NAN), Value::CANONICAL_NAN},
        {HashKey::float_bits(SIGNALLING_NAN), SIGNALLING_NAN},  // bit 51 clear: not a tagged pattern
    };
    for (const auto& c : cases) EXPECT_EQ(key_to_value(c.key).get().bits(), c.bits) << key_debug_text(c.key);
}

TEST(HashKeyToValue, StringsAndBigIntegersShareTheKeysObject) {
    OwnedValue owner = host::make_str("x");
    Value s = owner.get();
    KeyConversion key = key_from_value(s);
    ASSERT_TRUE(key.ok());
    OwnedValue back = key_to_value(key.key.get());
    EXPECT_EQ(back.get(), s);
    // The three references are the owner, the key and the value converted back. Since the last is
    // the same object, the round trip allocates no second string.
    EXPECT_EQ(host::strong_count(s), 3);
    back = OwnedValue();
    key = KeyConversion();
    EXPECT_EQ(host::strong_count(s), 1);
}

// Tuple and complex keys are not backed by a value object that could be handed out again, so each
// conversion builds a new one. Its elements are converted in turn, and a string inside is shared.
TEST(HashKeyToValue, TuplesAndComplexNumbersAreNewObjects) {
    OwnedValue owner = host::make_str("e");
    Value s = owner.get();
    KeyConversion str_key = key_from_value(s);
    OwnedKey elements[] = {OwnedKey::adopt(HashKey::integer(7)), std::move(str_key.key),
                           OwnedKey::adopt(HashKey::float_bits(QUIET_NAN))};
    {
        // The inner block bounds the life of the tuple key and both tuples, so the count read
        // after it shows whether their references to the string all came back.
        OwnedKey tuple_key = make_tuple_key(elements);
        OwnedValue tuple = key_to_value(tuple_key.get());
        ASSERT_TRUE(tuple.get().is(ValueKind::Tuple));
        EXPECT_EQ(host::strong_count(tuple.get()), 1);
        auto* body = tuple.get().body_as<TupleBody>();
        ASSERT_EQ(body->count, 3u);
        EXPECT_EQ(body->items[0], Value::integer(7));
        EXPECT_EQ(body->items[1], s);
        EXPECT_EQ(body->items[2].bits(), Value::CANONICAL_NAN);
        EXPECT_EQ(host::strong_count(s), 3);  // the caller, the key, the tuple's element

        OwnedValue again = key_to_value(tuple_key.get());
        // The first tuple is still alive here. If it had been dropped, the allocator could reuse
        // its address and the comparison would prove nothing.
        EXPECT_NE(again.get().body(), tuple.get().body());  // a new tuple on every conversion
    }
    EXPECT_EQ(host::strong_count(s), 1);

    // An empty tuple key allocates no array and keeps a null pointer, so its length has to be
    // known without reading an array header. The converted value likewise has a count of 0 and
    // null items.
    OwnedKey empty = make_tuple_key({});
    EXPECT_EQ(empty.get().key_array(), nullptr);
    OwnedValue empty_tuple = key_to_value(empty.get());
    ASSERT_TRUE(empty_tuple.get().is(ValueKind::Tuple));
    EXPECT_EQ(empty_tuple.get().body_as<TupleBody>()->count, 0u);
    EXPECT_EQ(empty_tuple.get().body_as<TupleBody>()->items, nullptr);

    // The complex number keeps both patterns exactly, NaN payload and sign of zero included.
    OwnedValue c = key_to_value(HashKey::complex(NEGATIVE_QUIET_NAN, MINUS_ZERO));
    ASSERT_TRUE(c.get().is(ValueKind::Extended));
    auto* complex = c.get().body_as<ComplexBody>();
    EXPECT_EQ(complex->tag, EXTENDED_COMPLEX);
    // Comparing bits is the only way to check the payload. Unlike a float value, which is folded
    // to the canonical NaN, the parts of a complex body are stored as they are.
    EXPECT_EQ(std::bit_cast<uint64_t>(complex->real), NEGATIVE_QUIET_NAN);
    EXPECT_EQ(std::bit_cast<uint64_t>(complex->imag), MINUS_ZERO);
    EXPECT_EQ(host::strong_count(c.get()), 1);
}

// The numbers are copied out of the struct body because the body is gone by the time they are
// checked.
struct Instance {
    uint64_t number;
    uint32_t type_id;
    uint8_t flags;
};

// Converts the key twice and drops the instances, reporting what they held.
std::vector<Instance> convert_twice(const HashKey& key) {
    std::vector<Instance> seen;
    for (int i = 0; i < 2; ++i) {
        // The instance is dropped at the end of each round, before the next one is made, so the
        // second number has to come from a counter and not from how many instances are alive.
        OwnedValue v = key_to_value(key);
        auto* body = v.get().body_as<StructBody>();
        seen.push_back({body->instance_number, body->type_id, body->flags});
    }
    return seen;
}

// A struct key turns into a fresh instance with the key's type id and converted fields. The
// numbering belongs to the thread, so threads that start new give known numbers, while the test's
// own thread can only be checked for its step.
TEST(HashKeyToValue, StructInstancesNumberedPerThreadFromOne) {
    OwnedValue owner = host::make_str("field");
    Value s = owner.get();
    KeyConversion field = key_from_value(s);
    OwnedKey fields[] = {std::move(field.key), OwnedKey::adopt(HashKey::integer(2))};
    OwnedKey owned_key = make_struct_key(12, 99, fields, 5);
    const HashKey& key = owned_key.get();

    OwnedValue instance = key_to_value(key);
    ASSERT_TRUE(instance.get().is(ValueKind::Struct));
    auto* body = instance.get().body_as<StructBody>();
    ASSERT_EQ(body->count, 2u);
    EXPECT_EQ(body->fields[0], s);
    EXPECT_EQ(body->fields[1], Value::integer(2));
    EXPECT_EQ(body->type_id, 12u);
    EXPECT_EQ(body->flags, 1);
    // The owner, the key's field and the instance's field each hold the string. Dropping the
    // instance gives back only its own reference, which leaves two.
    EXPECT_EQ(host::strong_count(s), 3);
    instance = OwnedValue();
    EXPECT_EQ(host::strong_count(s), 2);

    // Fresh threads start their counters at 0: each one's instances are 1, 2.
    for (int t = 0; t < 2; ++t) {
        std::vector<Instance> seen;
        // Joining at once makes seen complete before it is read. It also means the key's reference
        // counts are used by one thread at a time.
        std::thread([&] { seen = convert_twice(key); }).join();
        ASSERT_EQ(seen.size(), 2u);
        EXPECT_EQ(seen[0].number, 1u);
        EXPECT_EQ(seen[1].number, 2u);
        EXPECT_EQ(seen[1].type_id, 12u);
        EXPECT_EQ(seen[1].flags, 1);
    }
    // On this thread the numbers go on from wherever they stand, one at a time.
    std::vector<Instance> here = convert_twice(key);
    // Only the difference is checked, because this thread has already made an instance above and
    // other tests may have made more.
    EXPECT_EQ(here[1].number, here[0].number + 1);

    owned_key = OwnedKey();
    EXPECT_EQ(host::strong_count(s), 1);
}

// ---- values into keys ---------------------------------------------------------------------------

bool shape_from_type(void*, const StructBody& instance, StructKeyShape& shape) {
    // A false result makes key_from_value fail with UnhashableStruct and name this instance as the
    // culprit.
    if (instance.type_id == 0) return false;  // type 0 stands for a type whose instances are not keys
    // The signature is derived from the type id, so type 2 gets 1002, the value that the expected
    // struct key is built with. Only type 2 sets an override.
    shape.shape_sig = 1000 + instance.type_id;
    if (instance.type_id == 2) shape.hash_override = -1;
    return true;
}

TEST(KeyFromValue, ScalarsComplexNumbersTuplesAndStructs) {
    const StructShapeSource shapes{shape_from_type, nullptr};
    KeyPool pool;
    OwnedValue s_owner = host::make_str("s");
    OwnedValue big_owner = host::make_bigint("-99999999999999999999");
    Value s = s_owner.get(), big = big_owner.get();
    // The tuple mixes two immediate values with a shared string, so converting it covers elements
    // with and without a reference to take.
    OwnedValue tuple_owner = host::make_tuple({Value::integer(1), Value::from_float(0.5), OwnedValue::share(s)});
    Value field = Value::symbol(8);
    OwnedValue instance_owner = make_struct_instance(2, &field, 1);
    OwnedValue complex_owner = host::make_complex(1.0, -0.0);
    Value tuple = tuple_owner.get(), instance = instance_owner.get(), complex = complex_owner.get();
    const struct {
        Value value;
        HashKey expected;
    } cases[] = {
        {Value::integer(-3), HashKey::integer(-3)},
        {Value::from_float(2.5), flt(2.5)},
        {Value::boolean(false), HashKey::boolean(false)},
        {Value::nil(), HashKey::nil()},
        {Value::symbol(6), HashKey::symbol(6)},
        {s, pool.str("s")},
        {big, pool.big("-99999999999999999999")},
        {tuple, pool.tuple({HashKey::integer(1), flt(0.5), pool.str("s")})},
        {complex, HashKey::complex(ONE, MINUS_ZERO)},
        {instance, pool.strukt(2, 1002, {HashKey::symbol(8)}, -1)},
    };
    // Equality alone would be too weak here: it accepts Int 0 for Bool false and ignores a
    // struct's type id and override. The tag check pins the kind, and the debug text pins the
    // remaining fields, nested ones included.
    for (const auto& c : cases) {
        KeyConversion key = key_from_value(c.value, &shapes);
        ASSERT_TRUE(key.ok()) << key_failure_message(key);
        EXPECT_EQ(key.key.get().tag, c.expected.tag);
        EXPECT_TRUE(keys_equal(key.key.get(), c.expected)) << key_debug_text(key.key.get());
        EXPECT_EQ(key_debug_text(key.key.get()), key_debug_text(c.expected));
    }
    // The conversion result is a temporary, so the key is moved out of it into a holder that lives
    // on for the two checks below.
    OwnedKey struct_key = std::move(key_from_value(instance, &shapes).key);
    EXPECT_EQ(struct_key.get().type_id(), 2u);
    EXPECT_EQ(struct_key.get().hash_override(), -1);
}

TEST(KeyFromValue, ValuesThatCannotBeKeysFailAndLeaveNothingOwned) {
    const StructShapeSource shapes{shape_from_type, nullptr};
    OwnedValue s_owner = host::make_str("kept");
    OwnedValue bytes_owner = host::make_bytes("b");
    OwnedValue list_owner = OwnedValue::adopt(Value::heap(ValueKind::List, host::alloc_object(sizeof(ListBody))));
    // Type 0 is the one that shape_from_type refuses, so this instance fails although it has no
    // fields that could be at fault.
    OwnedValue refused_owner = make_struct_instance(0, nullptr, 0);
    Value s = s_owner.get(), bytes = bytes_owner.get(), list = list_owner.get(), refused = refused_owner.get();
    // fails at its last element
    OwnedValue tuple_owner = host::make_tuple({OwnedValue::share(s), Value::integer(1), OwnedValue::share(bytes)});
    // The instance takes over the words of its fields: each a reference of its own.
    const std::array<Value, 2> fields{OwnedValue::share(s).release(), OwnedValue::share(list).release()};
    OwnedValue instance_owner = make_struct_instance(5, fields.data(), fields.size());
    Value tuple = tuple_owner.get(), instance = instance_owner.get();
    // The culprit is the innermost value that failed, not the one passed in: the tuple reports its
    // bytes and the struct of type 5 reports its list. With no shape source that same struct is
    // itself the culprit, because its own lookup fails whatever its fields hold.
    const struct {
        Value value;
        const StructShapeSource* shapes;
        KeyFailure failure;
        Value culprit;
        const char* message;
    } cases[] = {
        {list, &shapes, KeyFailure::Unhashable, list, "TypeError: unhashable type: 'list'"},
        {bytes, &shapes, KeyFailure::Unhashable, bytes, "TypeError: unhashable type: 'bytes'"},
        {Value::function_ref(3), &shapes, KeyFailure::Unhashable, Value::function_ref(3),
         "TypeError: unhashable type: 'function'"},
        {tuple, &shapes, KeyFailure::Unhashable, bytes, "TypeError: unhashable type: 'bytes'"},
        {instance, &shapes, KeyFailure::Unhashable, list, "TypeError: unhashable type: 'list'"},
        {refused, &shapes, KeyFailure::UnhashableStruct, refused,
         "TypeError: unhashable type: 'struct' (no key shape for this struct type)"},
        {instance, nullptr, KeyFailure::UnhashableStruct, instance,
         "TypeError: unhashable type: 'struct' (no key shape for this struct type)"},
    };
    for (const auto& c : cases) {
        KeyConversion key = key_from_value(c.value, c.shapes);
        EXPECT_FALSE(key.ok());
        EXPECT_EQ(key.failure, c.failure);
        EXPECT_EQ(key.culprit, c.culprit);
        // A failed conversion hands back Nil, so the caller has no partly built key to release.
        EXPECT_EQ(key.key.get().tag, HashKeyTag::Nil);
        EXPECT_EQ(key_failure_message(key), c.message);
        // The three are the owner, the tuple's element and the struct's field. Both containers put
        // the string before the element that fails, so a key for it was already made; had it
        // leaked, the count would be four.
        EXPECT_EQ(host::strong_count(s), 3);  // the string's keys made on the way were released
    }
    // Dropping the containers gives back the references they held, so the string, the list and the
    // bytes each end with just their owner. A higher count would point to a key from a failed
    // conversion that was never released.
    tuple_owner = OwnedValue();
    instance_owner = OwnedValue();
    refused_owner = OwnedValue();
    EXPECT_EQ(host::strong_count(s), 1);
    EXPECT_EQ(host::strong_count(list), 1);
    EXPECT_EQ(host::strong_count(bytes), 1);
}

}  // namespace
