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

// A list: the borrow state, then the items as a growable array (capacity, pointer, length); each
// item owns one reference.
struct ListBody {
    int64_t borrow;      // 0 free, n > 0 readers, -1 the writer mark
    uint64_t capacity;   // 0: no storage allocated
    Value* items;
    uint64_t length;
};
static_assert(offsetof(ListBody, borrow) == 0 && offsetof(ListBody, capacity) == 8 &&
              offsetof(ListBody, items) == 16 && offsetof(ListBody, length) == 24 && sizeof(ListBody) == 32);

// The block of a loaded plug-in library (atomic counts, like a value object): the dlopen handle.
struct LoadedLibraryBlock {
    HeapHeader header;
    void* handle;  // what dlopen returned; dlclose'd when the last strong reference goes
};
static_assert(offsetof(LoadedLibraryBlock, handle) == 16);

// A handle that a plug-in returned, owned as a value: destroying it calls `release(handle)` once,
// then drops its reference of the library (the library is unloaded after its last object).
struct PluginObjectBody {
    uint64_t tag;                      // EXTENDED_PLUGIN_OBJECT
    uint64_t handle;
    uint64_t spare1;                   // the VM's own words; the host keeps the descriptor here
    uint64_t spare2;                   //   (see src/host/lib), the libraries never read them
    void (*release)(uint64_t handle);  // may be null
    uint64_t spare3;
    LoadedLibraryBlock* library;       // may be null
};
static_assert(offsetof(PluginObjectBody, handle) == 8 && offsetof(PluginObjectBody, spare1) == 16 &&
              offsetof(PluginObjectBody, spare2) == 24 && offsetof(PluginObjectBody, release) == 32 &&
              offsetof(PluginObjectBody, spare3) == 40 && offsetof(PluginObjectBody, library) == 48);
static_assert(sizeof(PluginObjectBody) <= EXTENDED_BODY_SIZE);

inline uint64_t extended_tag(const void* body) { return *static_cast<const uint64_t*>(body); }

// Runs the destruction of a heap object whose strong count has just reached zero, then gives up
// the block's weak count. Called by drop_ref only.
void destroy_object(Value v) noexcept;

// Gives up one weak count of a block (atomically) and frees it at zero.
void release_weak(HeapHeader* header) noexcept;

}  // namespace vorlax
