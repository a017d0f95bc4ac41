// Heap objects: the reference-count header and the bodies of the heap kinds, as laid out by the VM.
//
// Every heap object is one malloc'd block:
//
//   block + 0   strong count (int64, atomic)
//   block + 8   weak count   (int64, atomic; 1 for all strong references together, +1 per weak one)
//   block + 16  body         (per kind; a value word's payload is this address)
//
// A new object starts with counts 1 and 1. Offsets below are from the body; all words are
// little-endian and pointers 64-bit. Texts are (capacity, data, length) without a NUL; growable
// arrays are (capacity, pointer, length), fixed arrays (pointer, length); an array with capacity 0
// (fixed: length 0) owns no storage.
//
// Besides value objects, bodies point at blocks that are not values (CodeObject, Scope,
// GlobalsTable, LoadedLibrary). Those pointers hold the block start (the strong count), not the
// body. CodeObject and LoadedLibrary blocks count atomically like value objects; Scope and
// GlobalsTable blocks belong to one thread and count plainly.
//
// Destruction of every kind is in destroy.cpp; blocks are allocated and freed through block.h.
//
// The layouts are defined once, as C records in the public header vorlax/heap.h. The records
// without value words are used here as they are (aliases); the ones that hold value words get a
// C++ view typed with Value, and VORLAX_SAME_LAYOUT checks each such view field by field against
// its public record, so the two cannot drift apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include <gmp.h>

#include "runtime/object/name_map.h"
#include "runtime/object/text.h"
#include "runtime/object/layout_view.h"
#include "runtime/object/value.h"
#include "vorlax/heap.h"


namespace vorlax {

// strong: owned value words (and keys) referring to the object; weak: 1 for all strong references
// together, plus one per weak reference.
using HeapHeader = VxHeapHeader;

inline HeapHeader* header_of(const void* body) {
    return reinterpret_cast<HeapHeader*>(const_cast<char*>(static_cast<const char*>(body)) - sizeof(HeapHeader));
}

// A growable array inside a body: capacity 0 means no storage (the pointer is then not freed).
template <class T>
struct GrowableArray {
    uint64_t capacity;  // elements allocated
    T* items;
    uint64_t length;    // elements in use

    T* begin() const { return items; }
    T* end() const { return items + length; }
};
static_assert(sizeof(GrowableArray<Value>) == 24 && offsetof(GrowableArray<Value>, items) == 8 &&
              offsetof(GrowableArray<Value>, length) == 16);

using ValueArray = GrowableArray<Value>;  // each word owns one reference

// ======================================================================================= values

using StrBody = VxStrBody;
using BytesBody = VxBytesBody;  // data owned when length is not 0

struct TupleBody {
    Value* items;     // each word owns one reference; owned storage when count is not 0
    uint64_t count;
};
VORLAX_SAME_SIZE(TupleBody, VxTupleBody);
VORLAX_SAME_FIELD(TupleBody, VxTupleBody, items, items);
VORLAX_SAME_FIELD(TupleBody, VxTupleBody, count, count);

struct StructBody {
    Value* fields;             // each word owns one reference; owned storage when count is not 0
    uint64_t count;
    uint64_t instance_number;
    uint32_t type_id;
    uint8_t flags;             // 1 for instances made from dict or set keys
};
VORLAX_SAME_SIZE(StructBody, VxStructBody);
VORLAX_SAME_FIELD(StructBody, VxStructBody, fields, fields);
VORLAX_SAME_FIELD(StructBody, VxStructBody, count, count);
VORLAX_SAME_FIELD(StructBody, VxStructBody, instance_number, instance_number);
VORLAX_SAME_FIELD(StructBody, VxStructBody, type_id, type_id);
VORLAX_SAME_FIELD(StructBody, VxStructBody, flags, flags);

// A big integer's body is GMP's own integer record.
using BigIntBody = __mpz_struct;
VORLAX_SAME_SIZE(BigIntBody, VxBigIntBody);
VORLAX_SAME_FIELD(BigIntBody, VxBigIntBody, _mp_alloc, alloc);
VORLAX_SAME_FIELD(BigIntBody, VxBigIntBody, _mp_size, size);
VORLAX_SAME_FIELD(BigIntBody, VxBigIntBody, _mp_d, limbs);
static_assert(sizeof(mp_limb_t) == 8, "limbs are unsigned 64-bit");

// A list: the borrow state, then the items as a growable array (capacity, pointer, length); each
// item owns one reference.
struct ListBody {
    int64_t borrow;      // 0 free, n > 0 readers, -1 the writer mark
    uint64_t capacity;   // 0: no storage allocated
    Value* items;
    uint64_t length;
};
VORLAX_SAME_SIZE(ListBody, VxListBody);
VORLAX_SAME_FIELD(ListBody, VxListBody, borrow, borrow);
VORLAX_SAME_FIELD(ListBody, VxListBody, capacity, capacity);
VORLAX_SAME_FIELD(ListBody, VxListBody, items, items);
VORLAX_SAME_FIELD(ListBody, VxListBody, length, length);

// Dict and set bodies hold HashKey entries in the same insertion-ordered map; they are declared
// with the hashable key, in runtime/collections/dict.h.

// ====================================================================== closures and their blocks

struct CodeObjectBlock;
struct ScopeBlock;
struct GlobalsTableBlock;

struct ClosureBody {
    uint32_t has_bound;     // 1: `bound` holds an owned value; 0: no bound value
    uint32_t reserved;      // not used; 0
    Value bound;            // owned when has_bound is 1
    CodeObjectBlock* code;  // the function's code; this closure owns one strong reference
    ScopeBlock* scope;      // the captured scope, or null; owns one (plain) strong reference
};
VORLAX_SAME_SIZE(ClosureBody, VxClosureBody);
VORLAX_SAME_FIELD(ClosureBody, VxClosureBody, has_bound, has_bound);
VORLAX_SAME_FIELD(ClosureBody, VxClosureBody, bound, bound);
VORLAX_SAME_FIELD(ClosureBody, VxClosureBody, code, code);
VORLAX_SAME_FIELD(ClosureBody, VxClosureBody, scope, scope);

// A structured constant of a code object (72 bytes): a constant record or struct literal whose
// field values are kept ready to copy. Our layout of the VM's record; the libraries only destroy it.
struct StructuredConstant {
    Text type_name;       // +0   the record's type name (owned)
    ValueArray fields;    // +24  the field values, each owning one reference
    Value extra;          // +48  one further owned value (nil when unused)
    uint64_t type_id;     // +56
    uint64_t flags;       // +64
};
static_assert(sizeof(StructuredConstant) == 72 && offsetof(StructuredConstant, fields) == 24 &&
              offsetof(StructuredConstant, extra) == 48 && offsetof(StructuredConstant, flags) == 64);

// A compiled function (atomic counts). The VM owns the full form; this is the form both sides of
// this system use: two arrays of values, the structured constants, and value-free parts.
struct CodeObjectBlock {
    HeapHeader header;                                  // atomic counts, as for value objects
    Text name;                                          // +16  the function's name
    ValueArray constants;                               // +40  the constant pool
    ValueArray defaults;                                // +64  default argument values
    GrowableArray<StructuredConstant> structured;       // +88
    GrowableArray<uint8_t> code;                        // +112 the instructions
    GrowableArray<Text> parameters;                     // +136 parameter names
    uint32_t arity;                                     // +160
    uint32_t flags;                                     // +164
};
static_assert(offsetof(CodeObjectBlock, name) == 16 && offsetof(CodeObjectBlock, constants) == 40 &&
              offsetof(CodeObjectBlock, defaults) == 64 && offsetof(CodeObjectBlock, structured) == 88 &&
              offsetof(CodeObjectBlock, code) == 112 && offsetof(CodeObjectBlock, parameters) == 136 &&
              offsetof(CodeObjectBlock, arity) == 160 && sizeof(CodeObjectBlock) == 168);

// What a scope's parent link points at.
enum class ScopeParent : uint64_t {
    None = 0,
    Scope = 1,         // parent is a ScopeBlock
    GlobalsTable = 2,  // parent is a GlobalsTableBlock
};

// The high bit in a text's capacity word that marks an absent optional text.
inline constexpr uint64_t TEXT_ABSENT = uint64_t{1} << 63;

// A closure's captured variables (plain counts: a scope belongs to one thread).
struct ScopeBlock {
    HeapHeader header;        // plain counts
    ScopeParent parent_tag;   // +16  what `parent` is
    void* parent;             // +24  the parent's block (ScopeBlock or GlobalsTableBlock); owns a strong reference
    int64_t borrow;           // +32  borrow state of the variable table (0 free, -1 exclusive, n readers)
    NameMap variables;        // +40  the variables
    uint64_t depth;           // +112 the VM's plain word; the host keeps the nesting depth there, nobody reads it
    Text owner_name;          // +120 the optional owner's name; capacity TEXT_ABSENT: no owner
    HeapHeader* owner;        // +144 with an owner: a weak reference to its (atomically counted) block, or null
    TextSet names;            // +152 names declared in the scope
};
static_assert(offsetof(ScopeBlock, parent_tag) == 16 && offsetof(ScopeBlock, parent) == 24 &&
              offsetof(ScopeBlock, borrow) == 32 && offsetof(ScopeBlock, variables) == 40 &&
              offsetof(ScopeBlock, depth) == 112 && offsetof(ScopeBlock, owner_name) == 120 &&
              offsetof(ScopeBlock, owner) == 144 && offsetof(ScopeBlock, names) == 152 && sizeof(ScopeBlock) == 224);

// A module's variables (plain counts), shared by the module and the scopes of its functions.
struct GlobalsTableBlock {
    HeapHeader header;  // plain counts
    int64_t borrow;     // +16 borrow state of the table
    NameMap globals;    // +24 the module-level variables
};
static_assert(offsetof(GlobalsTableBlock, borrow) == 16 && offsetof(GlobalsTableBlock, globals) == 24 &&
              sizeof(GlobalsTableBlock) == 96);

// The block of a loaded plug-in library (atomic counts, like a value object): the dlopen handle,
// dlclose'd when the last strong reference goes.
using LoadedLibraryBlock = VxLoadedLibraryBlock;

// ========================================================================== extended objects

// ExtendedObject: 104 bytes; the first word selects the variant (below 2^63: a Module, whose first
// word is its name's capacity). Any other first word at or above 2^63 owns nothing.
inline constexpr uint64_t EXTENDED_OPAQUE = VORLAX_EXTENDED_OPAQUE;
inline constexpr uint64_t EXTENDED_UNION = VORLAX_EXTENDED_UNION;
inline constexpr uint64_t EXTENDED_META = VORLAX_EXTENDED_META;
inline constexpr uint64_t EXTENDED_PLUGIN_OBJECT = VORLAX_EXTENDED_PLUGIN_OBJECT;
inline constexpr uint64_t EXTENDED_NAMED_VALUE = VORLAX_EXTENDED_NAMED_VALUE;
inline constexpr uint64_t EXTENDED_COMPLEX = VORLAX_EXTENDED_COMPLEX;
inline constexpr size_t EXTENDED_BODY_SIZE = VORLAX_EXTENDED_BODY_SIZE;

inline uint64_t extended_tag(const void* body) { return *static_cast<const uint64_t*>(body); }
inline bool is_module_tag(uint64_t tag) { return tag < (uint64_t{1} << 63); }

struct ModuleBody {
    Text name;                   // +0; its capacity word is the variant tag (below 2^63)
    NameMap attributes;          // +24
    GlobalsTableBlock* globals;  // +96; owns one (plain) strong reference
};
VORLAX_SAME_SIZE(ModuleBody, VxModuleBody);
VORLAX_SAME_FIELD(ModuleBody, VxModuleBody, name, name);
VORLAX_SAME_FIELD(ModuleBody, VxModuleBody, attributes, attributes);
VORLAX_SAME_FIELD(ModuleBody, VxModuleBody, globals, globals);

using UnionVariant = VxUnionVariant;  // word: the VM's (the variant's payload arity); never read here

struct UnionBody {
    uint64_t tag;                             // EXTENDED_UNION
    Text name;                                // +8
    GrowableArray<Text> parameters;           // +32 type parameter names
    GrowableArray<UnionVariant> variants;     // +56
};
VORLAX_SAME_SIZE(UnionBody, VxUnionBody);
VORLAX_SAME_FIELD(UnionBody, VxUnionBody, name, name);
static_assert(offsetof(UnionBody, parameters) == offsetof(VxUnionBody, parameters_capacity) &&
                  offsetof(UnionBody, variants) == offsetof(VxUnionBody, variants_capacity),
              "UnionBody's arrays are laid out as VxUnionBody's");

struct MetaBody {
    uint64_t tag;         // EXTENDED_META
    int64_t borrow;       // +8  0 free, -1 taken exclusively, n > 0 readers
    NameMap attributes;   // +16
};
VORLAX_SAME_SIZE(MetaBody, VxMetaBody);
VORLAX_SAME_FIELD(MetaBody, VxMetaBody, borrow, borrow);
VORLAX_SAME_FIELD(MetaBody, VxMetaBody, attributes, attributes);

// A handle that a plug-in returned, owned as a value: destroying it calls `release(handle)` once,
// then drops its reference of the library (the library is unloaded after its last object).
// The three spare words are the VM's and never read by the libraries; the host keeps the plug-in's
// descriptor in spare1 (see src/host/lib) and leaves spare2 and spare3 at 0. The release callback
// and the library block may be null.
using PluginObjectBody = VxPluginObjectBody;

struct NamedValueBody {
    uint64_t tag;  // EXTENDED_NAMED_VALUE
    Text name;     // +8
    Value value;   // +32, owned
};
VORLAX_SAME_SIZE(NamedValueBody, VxNamedValueBody);
VORLAX_SAME_FIELD(NamedValueBody, VxNamedValueBody, name, name);
VORLAX_SAME_FIELD(NamedValueBody, VxNamedValueBody, value, value);

using ComplexBody = VxComplexBody;

// Every variant over the same 104 bytes.
union ExtendedObject {
    uint64_t tag;
    ModuleBody module;
    UnionBody union_type;
    MetaBody meta;
    PluginObjectBody plugin_object;
    NamedValueBody named_value;
    ComplexBody complex;
    uint64_t words[EXTENDED_BODY_SIZE / 8];
};
static_assert(sizeof(ExtendedObject) == EXTENDED_BODY_SIZE);

// ========================================================================= checked body reads

// The body each record views, for body_as under VORLAX_CHECKS (value.h).
#define VORLAX_BODY_OF(Body, Kind)                                                                 \
    template <>                                                                                    \
    struct BodyOf<Body> {                                                                          \
        static bool holds(Value v) { return v.is(ValueKind::Kind); }                               \
    }
VORLAX_BODY_OF(StrBody, Str);
VORLAX_BODY_OF(BytesBody, Bytes);
VORLAX_BODY_OF(TupleBody, Tuple);
VORLAX_BODY_OF(StructBody, Struct);
VORLAX_BODY_OF(BigIntBody, BigInt);
VORLAX_BODY_OF(ListBody, List);
VORLAX_BODY_OF(ClosureBody, Closure);
VORLAX_BODY_OF(ExtendedObject, Extended);
#undef VORLAX_BODY_OF

// The variants of an Extended object: the kind, then the tag in the body's first word.
#define VORLAX_EXTENDED_BODY_OF(Body, test)                                                         \
    template <>                                                                                    \
    struct BodyOf<Body> {                                                                          \
        static bool holds(Value v) { return v.is(ValueKind::Extended) && test(extended_tag(v.body())); } \
    }
VORLAX_EXTENDED_BODY_OF(ModuleBody, is_module_tag);
VORLAX_EXTENDED_BODY_OF(UnionBody, [](uint64_t tag) { return tag == EXTENDED_UNION; });
VORLAX_EXTENDED_BODY_OF(MetaBody, [](uint64_t tag) { return tag == EXTENDED_META; });
VORLAX_EXTENDED_BODY_OF(PluginObjectBody, [](uint64_t tag) { return tag == EXTENDED_PLUGIN_OBJECT; });
VORLAX_EXTENDED_BODY_OF(NamedValueBody, [](uint64_t tag) { return tag == EXTENDED_NAMED_VALUE; });
VORLAX_EXTENDED_BODY_OF(ComplexBody, [](uint64_t tag) { return tag == EXTENDED_COMPLEX; });
#undef VORLAX_EXTENDED_BODY_OF

// ============================================================================= destruction

// Runs the destruction of a heap object whose strong count has just reached zero, then gives up
// the block's weak count. Called by drop_ref only. Destruction walks objects of every kind, so it
// is defined in the operations layer (runtime/operations/destroy.cpp, with the rest of its
// interface in destroy.h); drop_ref, beside the value word, is its one caller and knows it by this
// declaration alone.
void destroy_object(Value v) noexcept;

// Gives up one weak count of an atomically counted block and frees it at zero.
void release_weak(HeapHeader* header) noexcept;

}  // namespace vorlax
