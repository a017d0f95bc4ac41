/* vorlax/value.h: the value word of the vorlax VM, in plain C.
 *
 * Every vorlax value travels as one 64-bit word (`ValueWord`), NaN-boxed:
 *
 *   63     62 ........ 51   50 .. 47   46 ..................... 0
 *   [ign]  [1 1 ... 1 1 ]   [ kind ]   [        payload         ]
 *
 * A word whose bits 62-51 are not all ones is a binary64 float, bit for bit. A word whose bits
 * 62-51 are all ones is tagged: bits 50-47 hold its kind (VORLAX_KIND_*) and bits 46-0 the
 * payload, which is an immediate (integer, boolean, nil, symbol, function or type id) or the
 * address of a heap object's body (vorlax/heap.h). Bit 63 is ignored when decoding and is 0 in
 * every word the libraries build.
 *
 * A float whose bits 62-51 are all ones (every quiet NaN, of either sign) would read as a tagged
 * word; vorlax_make_float stores VORLAX_CANONICAL_NAN in its place. Never store the processor's
 * own NaN (0xFFF8000000000000) unconverted: it reads as the small integer 0.
 *
 * Ownership. A word of a heap kind that a holder owns accounts for one strong reference of its
 * object (vorlax/heap.h says how counts work); immediates and floats own nothing. Arguments that
 * a host passes to a plug-in are lent for the call only.
 *
 * Under C++ the declarations live in namespace `vorlax`.
 */
#ifndef VORLAX_VALUE_H
#define VORLAX_VALUE_H

#ifdef __cplusplus
#include <cstdint>
#include <cstring>
#define VORLAX_VALUE_STATIC_ASSERT(condition, message) static_assert(condition, message)
namespace vorlax {
extern "C" {
#else
#include <stdint.h>
#include <string.h>
#define VORLAX_VALUE_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

/* A NaN-boxed value word of the VM. */
typedef uint64_t ValueWord;

/* ---- layout constants ----------------------------------------------------------------------- */

#define VORLAX_TAGGED_BITS UINT64_C(0x7FF8000000000000)   /* bits 62-51: set in every tagged word */
#define VORLAX_PREFIX_MASK UINT64_C(0x7FFF800000000000)   /* the tagged bits plus the kind */
#define VORLAX_PAYLOAD_MASK UINT64_C(0x00007FFFFFFFFFFF)  /* the 47-bit payload */
#define VORLAX_INT_SIGN_BIT UINT64_C(0x0000400000000000)  /* bit 46: the sign of a small integer */
#define VORLAX_KIND_SHIFT 47
#define VORLAX_CANONICAL_NAN UINT64_C(0x7FF0000000000001) /* the one NaN a word stores */

/* Small integers: a 47-bit two's-complement payload. Beyond this range integers are big integers
 * (VORLAX_KIND_BIGINT); vorlax_make_int keeps the low 47 bits without a check. */
#define VORLAX_SMALL_INT_MIN (-(INT64_C(1) << 46))
#define VORLAX_SMALL_INT_MAX ((INT64_C(1) << 46) - 1)

/* The kinds of a tagged word. */
enum {
    VORLAX_KIND_INT = 0,           /* immediate: small integer */
    VORLAX_KIND_BOOL = 1,          /* immediate: 0 false, 1 true */
    VORLAX_KIND_NIL = 2,           /* immediate: payload 0 */
    VORLAX_KIND_SYMBOL = 3,        /* immediate: symbol id in bits 0-31 */
    VORLAX_KIND_CLOSURE = 4,       /* heap */
    VORLAX_KIND_STRUCT = 5,        /* heap */
    VORLAX_KIND_BIGINT = 6,        /* heap */
    VORLAX_KIND_FUNCTION_REF = 7,  /* immediate: function id in bits 0-31 */
    VORLAX_KIND_STR = 8,           /* heap */
    VORLAX_KIND_LIST = 9,          /* heap */
    VORLAX_KIND_DICT = 10,         /* heap */
    VORLAX_KIND_TUPLE = 11,        /* heap */
    VORLAX_KIND_SET = 12,          /* heap */
    VORLAX_KIND_BYTES = 13,        /* heap */
    VORLAX_KIND_TYPE_REF = 14,     /* immediate: type id in bits 0-31 */
    VORLAX_KIND_EXTENDED = 15      /* heap */
};

/* The heap kinds (4, 5, 6, 8-13 and 15) as a bit set indexed by kind. */
#define VORLAX_HEAP_KINDS 0xBF70u

/* The word of a kind with payload 0. */
#define VORLAX_PREFIX(kind) (VORLAX_TAGGED_BITS | ((uint64_t)(kind) << VORLAX_KIND_SHIFT))

#define VORLAX_NIL UINT64_C(0x7FF9000000000000)
#define VORLAX_FALSE UINT64_C(0x7FF8800000000000)
#define VORLAX_TRUE UINT64_C(0x7FF8800000000001)

VORLAX_VALUE_STATIC_ASSERT(VORLAX_PREFIX(VORLAX_KIND_NIL) == VORLAX_NIL, "nil is the Nil prefix");
VORLAX_VALUE_STATIC_ASSERT(VORLAX_PREFIX(VORLAX_KIND_BOOL) == VORLAX_FALSE, "false is the Bool prefix");
VORLAX_VALUE_STATIC_ASSERT(VORLAX_PREFIX(VORLAX_KIND_EXTENDED) == UINT64_C(0x7FFF800000000000),
                           "kind 15 fills bits 50-47");
VORLAX_VALUE_STATIC_ASSERT(VORLAX_PREFIX(VORLAX_KIND_STR) == UINT64_C(0x7FFC000000000000), "Str prefix");

/* ---- making words --------------------------------------------------------------------------- */

static inline ValueWord vorlax_make_nil(void) { return VORLAX_NIL; }
static inline ValueWord vorlax_make_bool(int b) { return b ? VORLAX_TRUE : VORLAX_FALSE; }
/* [n] must lie within VORLAX_SMALL_INT_MIN .. VORLAX_SMALL_INT_MAX. */
static inline ValueWord vorlax_make_int(int64_t n) {
    return VORLAX_PREFIX(VORLAX_KIND_INT) | ((uint64_t)n & VORLAX_PAYLOAD_MASK);
}
/* A symbol, function or type id (kind VORLAX_KIND_SYMBOL, _FUNCTION_REF or _TYPE_REF). */
static inline ValueWord vorlax_make_id(unsigned kind, uint32_t id) { return VORLAX_PREFIX(kind) | id; }
/* A float from its bit pattern: quiet NaNs become VORLAX_CANONICAL_NAN, all else is kept. */
static inline ValueWord vorlax_make_float_bits(uint64_t bits) {
    return (bits & VORLAX_TAGGED_BITS) == VORLAX_TAGGED_BITS ? VORLAX_CANONICAL_NAN : bits;
}
static inline ValueWord vorlax_make_float(double d) {
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return vorlax_make_float_bits(bits);
}
/* The word of a heap object of [kind] whose body is at [body] (8-byte aligned, below 2^47). */
static inline ValueWord vorlax_make_heap(unsigned kind, const void* body) {
    return VORLAX_PREFIX(kind) | ((uint64_t)(uintptr_t)body & VORLAX_PAYLOAD_MASK);
}

/* ---- reading words -------------------------------------------------------------------------- */

static inline int vorlax_is_float(ValueWord w) { return (w & VORLAX_TAGGED_BITS) != VORLAX_TAGGED_BITS; }
/* The kind of a tagged word (meaningless for a float). */
static inline unsigned vorlax_kind(ValueWord w) { return (unsigned)((w >> VORLAX_KIND_SHIFT) & 0xF); }
/* 1 when [w] is a tagged word of [kind]; bit 63 plays no part. */
static inline int vorlax_is_kind(ValueWord w, unsigned kind) { return (w & VORLAX_PREFIX_MASK) == VORLAX_PREFIX(kind); }
/* 1 when [w] points at a heap object, whose counts its holders maintain. */
static inline int vorlax_is_heap(ValueWord w) {
    return !vorlax_is_float(w) && ((VORLAX_HEAP_KINDS >> vorlax_kind(w)) & 1u) != 0;
}

/* The accessors below expect a word of the right kind; test it first. */
static inline int64_t vorlax_as_int(ValueWord w) {
    return (w & VORLAX_INT_SIGN_BIT) ? (int64_t)(w | ~VORLAX_PAYLOAD_MASK) : (int64_t)(w & (VORLAX_PAYLOAD_MASK >> 1));
}
static inline int vorlax_as_bool(ValueWord w) { return (int)(w & 1u); }
static inline uint32_t vorlax_as_id(ValueWord w) { return (uint32_t)w; }
static inline double vorlax_as_float(ValueWord w) {
    double d;
    memcpy(&d, &w, sizeof d);
    return d;
}
/* The body address of a heap word. */
static inline void* vorlax_body(ValueWord w) { return (void*)(uintptr_t)(w & VORLAX_PAYLOAD_MASK); }

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace vorlax */
#endif

#endif /* VORLAX_VALUE_H */
