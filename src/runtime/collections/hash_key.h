// The hashable key of dicts and sets: an immutable description of a hashable value, under which
// numbers that are equal are one key whatever their kind (1, 1.0, true and a big integer 1).
//
// Dicts and sets keep their keys in this form, not as value words. The VM builds them and the
// libraries find its entries again, so the memory form, the hash and the equality below are a
// contract with the VM, byte for byte.
//
// Memory form of a HashKey: 32 bytes, four little-endian words, unused bytes zero.
//
//   +0   tag   uint8    the variant (HashKeyTag)
//   +1   flag  uint8    Bool: the value, 0 or 1.  Struct: 1 when hash_override is present.
//   +2   (0)   uint16
//   +4   id    uint32   Symbol: the id.  Struct: type_id.
//   +8   a     word     Int: the integer.  Float: the bit pattern.  Str, BigInt: the object's body
//                       address (what a value word carries); the key owns one strong reference.
//                       Tuple, Struct: the KeyArray block, null for no elements; the key owns one
//                       strong reference of it.  Complex: the re pattern.
//   +16  b     word     Complex: the im pattern.  Struct: shape_sig.
//   +24  c     word     Struct: the hash_override value (0 when absent).
//
// A dict entry is then key (32) + cached hash (8) + value (8) = 48 bytes; a set entry 40.
//
// KeyArray, the shared array of a Tuple's elements or a Struct's fields: one malloc'd block that
// never changes after it is made, counted like a value object (atomic counts).
//
//   block + 0   strong count (int64)  keys (and copies of keys) sharing the array
//   block + 8   weak count   (int64)  1 for all strong references together, +1 per weak one
//   block + 16  count        (uint64) number of keys, at least 1
//   block + 24  keys         count x 32 bytes, each owning its own references
//
// An array with no keys is never allocated: its key holds a null pointer.
//
// Ownership. A HashKey is a plain record, the memory form inside dict and set entries and key
// arrays: copying its bytes moves the ownership it carries, so a key has exactly one owner at a
// time. Outside those memory forms a key that owns references travels as an OwnedKey, which gives
// them up once when it goes away; key_copy makes a second owner (adding references) and
// key_release gives the references of a bare record up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/object/heap.h"
#include "runtime/object/owned.h"
#include "runtime/object/value.h"

namespace vorlax {

enum class HashKeyTag : uint8_t {
    Int = 0,
    Float = 1,
    Bool = 2,
    Nil = 3,
    Symbol = 4,
    Str = 5,
    BigInt = 6,
    Tuple = 7,
    Complex = 8,
    Struct = 9,
};

struct KeyArray;

struct HashKey {
    HashKeyTag tag;
    uint8_t flag;
    uint16_t reserved;
    uint32_t id;
    uint64_t a;
    uint64_t b;
    uint64_t c;

    // ---- makers (the result is owned by the caller) ----------------------------------------------
    static HashKey integer(int64_t n) { return {HashKeyTag::Int, 0, 0, 0, static_cast<uint64_t>(n), 0, 0}; }
    static HashKey float_bits(uint64_t bits) { return {HashKeyTag::Float, 0, 0, 0, bits, 0, 0}; }
    static HashKey from_double(double d);
    static HashKey boolean(bool b) { return {HashKeyTag::Bool, uint8_t{b}, 0, 0, 0, 0, 0}; }
    static HashKey nil() { return {HashKeyTag::Nil, 0, 0, 0, 0, 0, 0}; }
    static HashKey symbol(uint32_t sym) { return {HashKeyTag::Symbol, 0, 0, sym, 0, 0, 0}; }
    // Take over one strong reference of the string or big integer that the caller owns.
    static HashKey str(const StrBody* body) { return {HashKeyTag::Str, 0, 0, 0, address(body), 0, 0}; }
    static HashKey bigint(const BigIntBody* body) { return {HashKeyTag::BigInt, 0, 0, 0, address(body), 0, 0}; }
    static HashKey complex(uint64_t re_bits, uint64_t im_bits) {
        return {HashKeyTag::Complex, 0, 0, 0, re_bits, im_bits, 0};
    }

    // ---- accessors (the caller has tested the tag) -----------------------------------------------
    int64_t as_int() const { return static_cast<int64_t>(a); }
    uint64_t float_pattern() const { return a; }
    bool as_bool() const { return flag != 0; }
    uint32_t symbol_id() const { return id; }
    const StrBody* str_body() const { return reinterpret_cast<const StrBody*>(a); }
    const BigIntBody* bigint_body() const { return reinterpret_cast<const BigIntBody*>(a); }
    KeyArray* key_array() const { return reinterpret_cast<KeyArray*>(a); }  // Tuple, Struct
    uint64_t complex_re() const { return a; }
    uint64_t complex_im() const { return b; }
    uint32_t type_id() const { return id; }
    uint64_t shape_sig() const { return b; }
    std::optional<int64_t> hash_override() const {
        return flag != 0 ? std::optional<int64_t>(static_cast<int64_t>(c)) : std::nullopt;
    }

private:
    static uint64_t address(const void* p) { return reinterpret_cast<uintptr_t>(p); }
};

static_assert(sizeof(HashKey) == 32 && alignof(HashKey) == 8);
static_assert(offsetof(HashKey, tag) == 0 && offsetof(HashKey, flag) == 1 && offsetof(HashKey, id) == 4);
static_assert(offsetof(HashKey, a) == 8 && offsetof(HashKey, b) == 16 && offsetof(HashKey, c) == 24);
static_assert(std::is_trivially_copyable_v<HashKey> && std::is_standard_layout_v<HashKey>);
// HashKey is the C++ view of the public VxHashKey.
VORLAX_SAME_SIZE(HashKey, VxHashKey);
VORLAX_SAME_FIELD(HashKey, VxHashKey, tag, tag);
VORLAX_SAME_FIELD(HashKey, VxHashKey, flag, flag);
VORLAX_SAME_FIELD(HashKey, VxHashKey, reserved, reserved);
VORLAX_SAME_FIELD(HashKey, VxHashKey, id, id);
VORLAX_SAME_FIELD(HashKey, VxHashKey, a, a);
VORLAX_SAME_FIELD(HashKey, VxHashKey, b, b);
VORLAX_SAME_FIELD(HashKey, VxHashKey, c, c);
static_assert(static_cast<int>(HashKeyTag::Int) == VORLAX_KEY_INT && static_cast<int>(HashKeyTag::Float) == VORLAX_KEY_FLOAT &&
                  static_cast<int>(HashKeyTag::Bool) == VORLAX_KEY_BOOL && static_cast<int>(HashKeyTag::Nil) == VORLAX_KEY_NIL &&
                  static_cast<int>(HashKeyTag::Symbol) == VORLAX_KEY_SYMBOL && static_cast<int>(HashKeyTag::Str) == VORLAX_KEY_STR &&
                  static_cast<int>(HashKeyTag::BigInt) == VORLAX_KEY_BIGINT &&
                  static_cast<int>(HashKeyTag::Tuple) == VORLAX_KEY_TUPLE &&
                  static_cast<int>(HashKeyTag::Complex) == VORLAX_KEY_COMPLEX &&
                  static_cast<int>(HashKeyTag::Struct) == VORLAX_KEY_STRUCT,
              "the key tags are the public ones");

struct KeyArray {
    HeapHeader header;
    uint64_t count;

    HashKey* keys() { return reinterpret_cast<HashKey*>(this + 1); }
    const HashKey* keys() const { return reinterpret_cast<const HashKey*>(this + 1); }
};
VORLAX_SAME_SIZE(KeyArray, VxKeyArray);
VORLAX_SAME_FIELD(KeyArray, VxKeyArray, header, header);
VORLAX_SAME_FIELD(KeyArray, VxKeyArray, count, count);

// ---- composite makers --------------------------------------------------------------------------

// The composite makers over owning keys (make_tuple_key, make_struct_key) follow OwnedKey below.
// These two are their raw form, for a caller that keeps its keys in raw records (the key
// conversion's work list): the references of the `count` keys at `elements` move into the new
// key's array, and the caller must not release them again.
HashKey tuple_key_taking(const HashKey* elements, size_t count) noexcept;
// `type_id` takes no part in hashing or equality; a present `hash_override` replaces the fields in
// the hash.
HashKey struct_key_taking(uint32_t type_id, uint64_t shape_sig, const HashKey* fields, size_t count,
                          std::optional<int64_t> hash_override) noexcept;

// The elements of a Tuple key or the fields of a Struct key, in order (empty for none).
std::span<const HashKey> key_elements(const HashKey& key) noexcept;

// ---- operations ---------------------------------------------------------------------------------

// The exact integer of a numeric key (Int, Bool, and Float or BigInt within the signed 64-bit
// range without a fraction); none for every other key.
std::optional<int64_t> key_exact_integer(const HashKey& key) noexcept;

// SipHash-1-3 under the container's (k0, k1) of the key's encoding, fed as it is produced.
uint64_t key_hash(const HashKey& key, uint64_t k0, uint64_t k1) noexcept;

// Key equality: numbers by value across kinds, NaN equal to nothing, strings by bytes, tuples and
// struct fields pairwise, complex numbers bitwise; a struct's type_id and hash_override take no part.
bool keys_equal(const HashKey& a, const HashKey& b) noexcept;

// Gives up the key's references (a key array whose last strong reference goes releases its keys in
// order) and leaves `key` as Nil.
void key_release(HashKey& key) noexcept;

// Whether the key holds references: a string or big integer, or a tuple or struct with elements.
inline bool key_owns_references(const HashKey& key) noexcept {
    return (key.tag == HashKeyTag::Str || key.tag == HashKeyTag::BigInt || key.tag == HashKeyTag::Tuple ||
            key.tag == HashKeyTag::Struct) &&
           key.a != 0;
}

// One owner of a key's references, given up once when the holder goes away (the key's form of
// OwnedValue). A moved-from holder is Nil. Same size as the key: holders move for free.
class OwnedKey {
public:
    OwnedKey() noexcept : m_key(HashKey::nil()) {}

    // Takes over the references `key` carries (a key just made, or one handed over).
    [[nodiscard]] static OwnedKey adopt(const HashKey& key) noexcept { return OwnedKey(key); }

    OwnedKey(OwnedKey&& other) noexcept : m_key(std::exchange(other.m_key, HashKey::nil())) {}
    OwnedKey& operator=(OwnedKey&& other) noexcept {
        if (this != &other) {
            HashKey old = std::exchange(m_key, std::exchange(other.m_key, HashKey::nil()));
            drop(old);
        }
        return *this;
    }
    OwnedKey(const OwnedKey&) = delete;
    OwnedKey& operator=(const OwnedKey&) = delete;
    ~OwnedKey() { drop(m_key); }

    // The key, still owned here (lent to the caller).
    const HashKey& get() const noexcept { return m_key; }
    // Gives the references to the caller, who must release them or hand them on; leaves Nil.
    [[nodiscard]] HashKey release() noexcept { return std::exchange(m_key, HashKey::nil()); }

private:
    explicit OwnedKey(const HashKey& key) noexcept : m_key(key) {}
    static void drop(HashKey& key) noexcept {
        if (key_owns_references(key)) key_release(key);
    }

    HashKey m_key;
};

// A Tuple key over `elements`, which it takes over (each is left Nil).
[[nodiscard]] OwnedKey make_tuple_key(std::span<OwnedKey> elements);
// A Struct key over `fields`, taken over the same way.
[[nodiscard]] OwnedKey make_struct_key(uint32_t type_id, uint64_t shape_sig, std::span<OwnedKey> fields,
                                       std::optional<int64_t> hash_override);
static_assert(sizeof(OwnedKey) == sizeof(HashKey), "an owned key is the key itself");

// A second owner of the key: adds one strong reference to its shared part, if any. A count that
// would pass INT64_MAX aborts.
[[nodiscard]] OwnedKey key_copy(const HashKey& key) noexcept;

// Releases the keys of a key array whose strong count has just reached zero, in order, then gives
// up its block's weak count. Part of the destruction of heap objects (destroy.cpp), whose work
// list it shares: key arrays inside key arrays are freed at any depth without recursion.
void destroy_key_array(KeyArray* array) noexcept;

// A new value word for the key: immediates and floats (quiet NaNs become CANONICAL_NAN), the key's
// own string or big integer with a reference of its own, and new tuple, complex and
// struct-instance objects.
[[nodiscard]] OwnedValue key_to_value(const HashKey& key) noexcept;

// The debug text: Int(5), Float(4607182418800017408), Str("a"b"), Nil, Tuple([Int(1)]),
// Struct { type_id: 1, shape_sig: 2, fields: [Int(1)], hash_override: None }, ...
std::string key_debug_text(const HashKey& key);
void append_key_debug_text(const HashKey& key, std::string& out);

}  // namespace vorlax
