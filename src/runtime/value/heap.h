// Heap objects: the reference-count header and the bodies of the heap kinds, as laid out by the VM.
//
// Every heap object is one malloc'd block:
//
//   block + 0   strong count (int64, atomic)
//   block + 8   weak count   (int64, atomic; 1 for all strong references together, +1 per weak one)
//   block + 16  body         (per kind; a value word's payload is this address)
//
// A new object starts with counts 1 and 1. Offsets below are from the body; all words are
// little-endian and pointers 64-bit. Texts are (capacity, data, length) without a NUL; fixed arrays
// are (pointer, length); an array with capacity 0 (fixed: length 0) owns no storage.
#pragma once

#include <cstddef>
#include <cstdint>

#include <gmp.h>

#include "runtime/value/value.h"

namespace vorlax {

struct HeapHeader {
    int64_t strong;  // owned value words (and keys) referring to the object
    int64_t weak;    // 1 for all strong references together, plus one per weak reference
};
static_assert(sizeof(HeapHeader) == 16);
static_assert(offsetof(HeapHeader, strong) == 0 && offsetof(HeapHeader, weak) == 8);

inline HeapHeader* header_of(const void* body) {
    return reinterpret_cast<HeapHeader*>(const_cast<char*>(static_cast<const char*>(body)) - sizeof(HeapHeader));
}

// A UTF-8 text inside a body: no NUL terminator; capacity 0 means nothing is allocated.
struct Text {
    uint64_t capacity;
    char* data;
    uint64_t length;
};
static_assert(sizeof(Text) == 24);
static_assert(offsetof(Text, capacity) == 0 && offsetof(Text, data) == 8 && offsetof(Text, length) == 16);

struct StrBody {
    Text text;
};
static_assert(sizeof(StrBody) == 24);

struct BytesBody {
    uint8_t* data;    // owned when length is not 0
    uint64_t length;
};
static_assert(sizeof(BytesBody) == 16 && offsetof(BytesBody, length) == 8);

struct TupleBody {
    Value* items;     // each word owns one reference; owned storage when count is not 0
    uint64_t count;
};
static_assert(sizeof(TupleBody) == 16 && offsetof(TupleBody, count) == 8);

struct StructBody {
    Value* fields;             // each word owns one reference; owned storage when count is not 0
    uint64_t count;
    uint64_t instance_number;
    uint32_t type_id;
    uint8_t flags;             // 1 for instances made from dict or set keys
};
static_assert(offsetof(StructBody, fields) == 0 && offsetof(StructBody, count) == 8);
static_assert(offsetof(StructBody, instance_number) == 16 && offsetof(StructBody, type_id) == 24);
static_assert(offsetof(StructBody, flags) == 28 && sizeof(StructBody) == 32);

// A big integer's body is GMP's own integer record.
using BigIntBody = __mpz_struct;
static_assert(sizeof(BigIntBody) == 16);
static_assert(offsetof(__mpz_struct, _mp_alloc) == 0 && offsetof(__mpz_struct, _mp_size) == 4 &&
              offsetof(__mpz_struct, _mp_d) == 8);
static_assert(sizeof(mp_limb_t) == 8, "limbs are unsigned 64-bit");

// ExtendedObject: 104 bytes; the first word selects the variant (below 2^63: a Module, whose first
// word is its name's capacity).
inline constexpr uint64_t EXTENDED_OPAQUE = 0x8000000000000000ull;
inline constexpr uint64_t EXTENDED_UNION = 0x8000000000000001ull;
inline constexpr uint64_t EXTENDED_META = 0x8000000000000002ull;
inline constexpr uint64_t EXTENDED_PLUGIN_OBJECT = 0x8000000000000003ull;
inline constexpr uint64_t EXTENDED_NAMED_VALUE = 0x8000000000000004ull;
inline constexpr uint64_t EXTENDED_COMPLEX = 0x8000000000000005ull;
inline constexpr size_t EXTENDED_BODY_SIZE = 104;

struct ComplexBody {
    uint64_t tag;     // EXTENDED_COMPLEX
    double real;
    double imag;
};
static_assert(offsetof(ComplexBody, real) == 8 && offsetof(ComplexBody, imag) == 16);

inline uint64_t extended_tag(const void* body) { return *static_cast<const uint64_t*>(body); }

// Runs the destruction of a heap object whose strong count has just reached zero, then gives up
// the block's weak count. Called by drop_ref only.
void destroy_object(Value v) noexcept;

// Gives up one weak count of a block (atomically) and frees it at zero.
void release_weak(HeapHeader* header) noexcept;

}  // namespace vorlax
