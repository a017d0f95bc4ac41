// The value word: one NaN-boxed 64-bit word carries every vorlax value.
//
// Bit layout (bit 0 least significant), shared with the VM:
//
//   63     62 ........ 51   50 .. 47   46 ..................... 0
//   [ign]  [1 1 ... 1 1 ]   [ kind ]   [        payload         ]
//
// A word whose bits 62-51 are not all ones is a binary64 float, bit for bit. A word whose bits
// 62-51 are all ones is tagged: bits 50-47 hold the ValueKind and bits 46-0 the payload, which is
// either an immediate (integer, boolean, nil, symbol/function/type id) or the address of a heap
// object body. Bit 63 is ignored when decoding and always 0 in words we build.
//
// The only float that cannot be stored unchanged is one whose bits 62-51 are all ones (every quiet
// NaN of either sign); such floats are stored as CANONICAL_NAN, which has bit 51 clear.
//
// The layout is defined once, in the public header vorlax/value.h that hosts compile against;
// this class wraps its constants for the runtime's C++.
#pragma once

#include <cstdint>
#include <cstring>

#include "vorlax/module/runtime.hpp"
#include "vorlax/value.h"

// With VORLAX_CHECKS defined (a debug build, or the sanitizer build) every accessor below checks
// that the word is of the kind it reads and stops the process when it is not; without it the
// checks are not compiled at all.
#if defined(VORLAX_CHECKS)
#define VORLAX_CHECK_WORD(condition, accessor) ((condition) ? void(0) : ::vorlax::wrong_kind_read(accessor, m_bits))
#else
#define VORLAX_CHECK_WORD(condition, accessor) ((void)0)
#endif

namespace vorlax {

// Reports an accessor that read a word of another kind (`bits`), then aborts.
[[noreturn]] void wrong_kind_read(const char* accessor, uint64_t bits) noexcept;

enum class ValueKind : uint8_t {
    Int = 0,
    Bool = 1,
    Nil = 2,
    Symbol = 3,
    Closure = 4,
    Struct = 5,
    BigInt = 6,
    FunctionRef = 7,
    Str = 8,
    List = 9,
    Dict = 10,
    Tuple = 11,
    Set = 12,
    Bytes = 13,
    TypeRef = 14,
    Extended = 15,
};
static_assert(static_cast<int>(ValueKind::Int) == VORLAX_KIND_INT && static_cast<int>(ValueKind::Bool) == VORLAX_KIND_BOOL &&
              static_cast<int>(ValueKind::Nil) == VORLAX_KIND_NIL && static_cast<int>(ValueKind::Symbol) == VORLAX_KIND_SYMBOL &&
              static_cast<int>(ValueKind::Closure) == VORLAX_KIND_CLOSURE &&
              static_cast<int>(ValueKind::Struct) == VORLAX_KIND_STRUCT &&
              static_cast<int>(ValueKind::BigInt) == VORLAX_KIND_BIGINT &&
              static_cast<int>(ValueKind::FunctionRef) == VORLAX_KIND_FUNCTION_REF &&
              static_cast<int>(ValueKind::Str) == VORLAX_KIND_STR && static_cast<int>(ValueKind::List) == VORLAX_KIND_LIST &&
              static_cast<int>(ValueKind::Dict) == VORLAX_KIND_DICT && static_cast<int>(ValueKind::Tuple) == VORLAX_KIND_TUPLE &&
              static_cast<int>(ValueKind::Set) == VORLAX_KIND_SET && static_cast<int>(ValueKind::Bytes) == VORLAX_KIND_BYTES &&
              static_cast<int>(ValueKind::TypeRef) == VORLAX_KIND_TYPE_REF &&
              static_cast<int>(ValueKind::Extended) == VORLAX_KIND_EXTENDED,
              "the runtime's kinds are the public ones");

// The kinds whose payload is a heap body address, as a bit set indexed by kind.
inline constexpr uint16_t HEAP_KIND_SET = VORLAX_HEAP_KINDS;

constexpr bool is_heap_kind(ValueKind kind) { return (HEAP_KIND_SET >> static_cast<unsigned>(kind)) & 1u; }

class Value {
public:
    static constexpr uint64_t TAGGED_BITS = VORLAX_TAGGED_BITS;    // bits 62-51: marks a tagged word
    static constexpr uint64_t PREFIX_MASK = VORLAX_PREFIX_MASK;    // tagged bits plus the kind
    static constexpr uint64_t PAYLOAD_MASK = VORLAX_PAYLOAD_MASK;  // 47-bit payload
    static constexpr uint64_t INT_SIGN_BIT = VORLAX_INT_SIGN_BIT;  // bit 46: sign of a small integer
    static constexpr uint64_t CANONICAL_NAN = VORLAX_CANONICAL_NAN;
    static constexpr int KIND_SHIFT = VORLAX_KIND_SHIFT;

    static constexpr int64_t SMALL_INT_MIN = VORLAX_SMALL_INT_MIN;
    static constexpr int64_t SMALL_INT_MAX = VORLAX_SMALL_INT_MAX;

    static constexpr uint64_t prefix(ValueKind kind) {
        return TAGGED_BITS | (uint64_t{static_cast<uint8_t>(kind)} << KIND_SHIFT);
    }

    constexpr Value() : m_bits(prefix(ValueKind::Nil)) {}
    static constexpr Value from_bits(uint64_t bits) { return Value(bits); }

    // ---- makers -------------------------------------------------------------------------------
    static constexpr Value nil() { return Value(prefix(ValueKind::Nil)); }
    static constexpr Value boolean(bool b) { return Value(prefix(ValueKind::Bool) | (b ? 1u : 0u)); }
    // Keeps the low 47 bits without a check: callers keep n within [SMALL_INT_MIN, SMALL_INT_MAX].
    static constexpr Value integer(int64_t n) {
        return Value(prefix(ValueKind::Int) | (static_cast<uint64_t>(n) & PAYLOAD_MASK));
    }
    static constexpr Value symbol(uint32_t id) { return Value(prefix(ValueKind::Symbol) | id); }
    static constexpr Value function_ref(uint32_t id) { return Value(prefix(ValueKind::FunctionRef) | id); }
    static constexpr Value type_ref(uint32_t id) { return Value(prefix(ValueKind::TypeRef) | id); }
    static Value from_float(double d) {
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return from_float_bits(bits);
    }
    static constexpr Value from_float_bits(uint64_t bits) {
        return Value((bits & TAGGED_BITS) == TAGGED_BITS ? CANONICAL_NAN : bits);
    }
    // The word of a heap object of `kind` whose body is at `body`.
    static Value heap(ValueKind kind, const void* body) {
        return Value(prefix(kind) | (reinterpret_cast<uintptr_t>(body) & PAYLOAD_MASK));
    }

    // ---- classification -----------------------------------------------------------------------
    constexpr uint64_t bits() const { return m_bits; }
    constexpr bool is_float() const { return (m_bits & TAGGED_BITS) != TAGGED_BITS; }
    // The kind of a tagged word; meaningless for a float.
    constexpr ValueKind kind() const { return static_cast<ValueKind>((m_bits >> KIND_SHIFT) & 0xF); }
    constexpr bool is(ValueKind kind) const { return (m_bits & PREFIX_MASK) == prefix(kind); }
    constexpr bool is_heap() const { return !is_float() && is_heap_kind(kind()); }

    // ---- accessors (the caller has tested the kind; checked under VORLAX_CHECKS) ----------------
    constexpr int64_t as_int() const {
        VORLAX_CHECK_WORD(is(ValueKind::Int), "as_int");
        return (m_bits & INT_SIGN_BIT) ? static_cast<int64_t>(m_bits | ~PAYLOAD_MASK)
                                       : static_cast<int64_t>(m_bits & (PAYLOAD_MASK >> 1));
    }
    constexpr bool as_bool() const {
        VORLAX_CHECK_WORD(is(ValueKind::Bool), "as_bool");
        return (m_bits & 1u) != 0;
    }
    // The id of a symbol, a function reference or a type reference.
    constexpr uint32_t as_id() const {
        VORLAX_CHECK_WORD(is(ValueKind::Symbol) || is(ValueKind::FunctionRef) || is(ValueKind::TypeRef), "as_id");
        return static_cast<uint32_t>(m_bits);
    }
    double as_float() const {
        VORLAX_CHECK_WORD(is_float(), "as_float");
        double d;
        std::memcpy(&d, &m_bits, sizeof d);
        return d;
    }
    // The body address of a heap word.
    void* body() const {
        VORLAX_CHECK_WORD(is_heap(), "body");
        return reinterpret_cast<void*>(static_cast<uintptr_t>(m_bits & PAYLOAD_MASK));
    }
    // The body as a T. Under VORLAX_CHECKS the word must hold a body of that variant (BodyOf<T>
    // below: its kind, and for the variants of an Extended object its tag).
    template <class T>
    T* body_as() const;

    friend constexpr bool operator==(Value a, Value b) { return a.m_bits == b.m_bits; }

private:
    constexpr explicit Value(uint64_t bits) : m_bits(bits) {}
    uint64_t m_bits;
};

// Which words hold a body of type T, for body_as under VORLAX_CHECKS. The heap records
// specialise it where they are defined (heap.h, and dict.h for dicts and sets); any other T is
// checked only as a heap body.
template <class T>
struct BodyOf {
    static bool holds(Value v) { return v.is_heap(); }
};

template <class T>
T* Value::body_as() const {
    VORLAX_CHECK_WORD(BodyOf<T>::holds(*this), "body_as");
    return static_cast<T*>(body());
}

#undef VORLAX_CHECK_WORD

static_assert(sizeof(Value) == 8 && alignof(Value) == 8, "a Value is one 64-bit word");
static_assert(Value::prefix(ValueKind::Int) == 0x7FF8000000000000ull);
static_assert(Value::prefix(ValueKind::Bool) == 0x7FF8800000000000ull);
static_assert(Value::prefix(ValueKind::Nil) == 0x7FF9000000000000ull);
static_assert(Value::prefix(ValueKind::Symbol) == 0x7FF9800000000000ull);
static_assert(Value::prefix(ValueKind::Closure) == 0x7FFA000000000000ull);
static_assert(Value::prefix(ValueKind::Struct) == 0x7FFA800000000000ull);
static_assert(Value::prefix(ValueKind::BigInt) == 0x7FFB000000000000ull);
static_assert(Value::prefix(ValueKind::FunctionRef) == 0x7FFB800000000000ull);
static_assert(Value::prefix(ValueKind::Str) == 0x7FFC000000000000ull);
static_assert(Value::prefix(ValueKind::List) == 0x7FFC800000000000ull);
static_assert(Value::prefix(ValueKind::Dict) == 0x7FFD000000000000ull);
static_assert(Value::prefix(ValueKind::Tuple) == 0x7FFD800000000000ull);
static_assert(Value::prefix(ValueKind::Set) == 0x7FFE000000000000ull);
static_assert(Value::prefix(ValueKind::Bytes) == 0x7FFE800000000000ull);
static_assert(Value::prefix(ValueKind::TypeRef) == 0x7FFF000000000000ull);
static_assert(Value::prefix(ValueKind::Extended) == 0x7FFF800000000000ull);
static_assert(Value::CANONICAL_NAN == 0x7FF0000000000001ull);
// The canonical NaN and both infinities classify as floats, never as tagged words.
static_assert(Value::from_bits(Value::CANONICAL_NAN).is_float());
static_assert(Value::from_bits(0x7FF0000000000000ull).is_float() && Value::from_bits(0xFFF0000000000000ull).is_float());
static_assert(Value::from_float_bits(0xFFF8000000000000ull).bits() == Value::CANONICAL_NAN);
static_assert(Value::nil().bits() == 0x7FF9000000000000ull);
static_assert(Value::boolean(true).bits() == 0x7FF8800000000001ull);
static_assert(Value::integer(-1).bits() == 0x7FF87FFFFFFFFFFFull && Value::integer(-1).as_int() == -1);
static_assert(Value::integer(Value::SMALL_INT_MAX).as_int() == Value::SMALL_INT_MAX);
static_assert(Value::integer(Value::SMALL_INT_MIN).as_int() == Value::SMALL_INT_MIN);
static_assert(HEAP_KIND_SET == 0xBF70, "heap kinds are 4, 5, 6, 8-13 and 15");

// ---- ownership ----------------------------------------------------------------------------------

// One more strong reference for a heap word; nothing for immediates and floats. Aborts on overflow.
// (retain_word of vorlax/module/runtime.hpp, defined in value.cpp.)
inline void add_ref(Value v) noexcept { retain_word(v.bits()); }
// One strong reference less for a heap word; the last one destroys the object. Nothing otherwise.
// (release_word of vorlax/module/runtime.hpp.)
inline void drop_ref(Value v) noexcept { release_word(v.bits()); }

}  // namespace vorlax
