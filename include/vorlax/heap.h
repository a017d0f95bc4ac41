/* vorlax/heap.h: the heap objects behind value words, in plain C.
 *
 * Every heap object is one block (from whatever allocator its maker uses):
 *
 *   block + 0   strong count (int64)
 *   block + 8   weak count   (int64)
 *   block + 16  body         (per kind, below; a value word's payload is this address)
 *
 * Ownership rules:
 *   - A new object starts with strong count 1 and weak count 1, and the word that its maker holds
 *     owns that strong reference. Counts of value objects change only atomically
 *     (vorlax_count_retain, vorlax_count_release and the helpers beside them).
 *   - The strong count is the number of owned value words (and keys) that refer to the object.
 *     Copying an owned word into a second owner adds one; an owner that lets go drops one. The
 *     holder that drops the last strong reference destroys the body (releasing every value it owns,
 *     in order, and freeing its storage), then gives up the weak count; the block is freed when the
 *     weak count reaches 0. The weak count is 1 for all strong references together plus one per
 *     weak reference.
 *   - Texts are (capacity, data, length): UTF-8 without a NUL. Growable arrays are (capacity,
 *     pointer, length), fixed arrays (pointer, length). Capacity 0 (for a fixed array, length 0)
 *     means the record owns no storage and its pointer is never freed; otherwise the storage is one
 *     allocation (from the maker's allocator) that the object frees when it is destroyed.
 *   - Every value word stored inside a body owns one strong reference.
 *   - A string, bytes, tuple, big integer or complex body never changes after it is made and may be
 *     read from any thread. Lists, dicts and sets carry a plain borrow word and are used by one
 *     thread at a time: a reader adds 1 while it reads and takes 1 away after; -1 is the writer
 *     mark. A plug-in only reads.
 *   - A plug-in object owns one reference of a plug-in's handle and gives it back through its
 *     release callback, once, when it is destroyed.
 *
 * Each side frees only the blocks its own allocator made: the plug-ins never free, grow or release
 * a block the host made (what they are lent they only read; what they make through the host's
 * table they hand back) and hand the host no block of their own, so a host may use an allocator
 * of its own for everything it makes (and vorlax/keys.h's storage macros for what keys.h
 * allocates). The host library and the plug-ins' own values use malloc and free. Offsets are in bytes from the start of the body, little-endian, 64-bit pointers;
 * every offset and size below is fixed and asserted.
 *
 * Under C++ the declarations live in namespace `vorlax`.
 */
#ifndef VORLAX_HEAP_H
#define VORLAX_HEAP_H

#include "vorlax/value.h"

#ifdef __cplusplus
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#define VORLAX_HEAP_STATIC_ASSERT(condition, message) static_assert(condition, message)
namespace vorlax {
extern "C" {
#else
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#define VORLAX_HEAP_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#define VORLAX_CHECK_SIZE(type, size) VORLAX_HEAP_STATIC_ASSERT(sizeof(type) == (size), #type " size")
#define VORLAX_CHECK_OFFSET(type, field, offset) \
    VORLAX_HEAP_STATIC_ASSERT(offsetof(type, field) == (offset), #type "." #field " offset")

/* ---- a failure that cannot be reported ------------------------------------------------------ */

#if defined(__GNUC__)
#define VORLAX_NORETURN __attribute__((noreturn))
#else
#define VORLAX_NORETURN
#endif

/* Exhausted memory, a count overflow, a corrupt key: "vorlax: fatal: <what>" and a newline on
 * standard error, then abort. The one way the headers (and the runtime of the libraries) end the
 * process. */
VORLAX_NORETURN static inline void vorlax_fatal(const char* what) {
    fputs("vorlax: fatal: ", stderr);
    fputs(what, stderr);
    fputc('\n', stderr);
    abort();
}

/* ---- the shared block ----------------------------------------------------------------------- */

typedef struct VxHeapHeader {
    int64_t strong;  /* owned value words (and keys) referring to the object */
    int64_t weak;    /* 1 for all strong references together, plus one per weak reference */
} VxHeapHeader;
VORLAX_CHECK_SIZE(VxHeapHeader, 16);
VORLAX_CHECK_OFFSET(VxHeapHeader, strong, 0);
VORLAX_CHECK_OFFSET(VxHeapHeader, weak, 8);

/* The header in front of a body. */
static inline VxHeapHeader* vorlax_header_of(const void* body) {
    return (VxHeapHeader*)(uintptr_t)((const char*)body - sizeof(VxHeapHeader));
}

/* ---- counts: atomic retain and release ------------------------------------------------------
 *
 * The counts of value objects and key arrays change only through these (or the same atomic steps
 * of another language): an increment needs no ordering, a decrement is acquire-release so that the
 * holder that drops the last reference sees every write made before the others let go. */

#if defined(__GNUC__)
#define VORLAX_COUNT_ADD(p, n) __atomic_fetch_add((p), (n), __ATOMIC_RELAXED)
#define VORLAX_COUNT_SUB(p, n) __atomic_fetch_sub((p), (n), __ATOMIC_ACQ_REL)
#define VORLAX_COUNT_LOAD(p) __atomic_load_n((p), __ATOMIC_ACQUIRE)
#else
#error "vorlax/heap.h: the count helpers need the __atomic builtins of GCC or Clang"
#endif

/* One more strong reference. A count that would pass INT64_MAX, or one that is already negative,
 * aborts the process after a diagnostic on standard error (a count of 0, an object whose last
 * reference went, is not caught). */
static inline void vorlax_count_retain(VxHeapHeader* header) {
    int64_t before = VORLAX_COUNT_ADD(&header->strong, 1);
    if (before < 0 || before == INT64_MAX) vorlax_fatal("strong reference count overflow");
}

/* One strong reference less: 1 when it was the last. The caller then destroys the body (releases
 * every value it owns, in order, and frees its storage) and gives up the weak count with
 * vorlax_count_release_weak. */
static inline int vorlax_count_release(VxHeapHeader* header) { return VORLAX_COUNT_SUB(&header->strong, 1) == 1; }

/* One weak reference less: 1 when it was the last, and the caller frees the block (with the
 * allocator that made it). */
static inline int vorlax_count_release_weak(VxHeapHeader* header) { return VORLAX_COUNT_SUB(&header->weak, 1) == 1; }

/* One more weak reference. */
static inline void vorlax_count_retain_weak(VxHeapHeader* header) { (void)VORLAX_COUNT_ADD(&header->weak, 1); }

/* The strong count as this thread sees it now (another thread may change it right after). */
static inline int64_t vorlax_count_strong(const VxHeapHeader* header) { return VORLAX_COUNT_LOAD(&header->strong); }

/* vorlax_count_retain for a value word: nothing for immediates and floats. */
static inline void vorlax_retain(ValueWord word) {
    if (vorlax_is_heap(word)) vorlax_count_retain(vorlax_header_of(vorlax_body(word)));
}

/* vorlax_count_release for a value word: 1 when the caller holds the last reference of a heap
 * object and must destroy it; 0 for immediates and floats. */
static inline int vorlax_release_is_last(ValueWord word) {
    return vorlax_is_heap(word) && vorlax_count_release(vorlax_header_of(vorlax_body(word)));
}

/* A text: capacity 0 means nothing is allocated. */
typedef struct VxText {
    uint64_t capacity;  /* bytes allocated */
    char* data;
    uint64_t length;    /* bytes in use */
} VxText;
VORLAX_CHECK_SIZE(VxText, 24);
VORLAX_CHECK_OFFSET(VxText, capacity, 0);
VORLAX_CHECK_OFFSET(VxText, data, 8);
VORLAX_CHECK_OFFSET(VxText, length, 16);

/* A growable array of value words, each owning one reference. */
typedef struct VxValueArray {
    uint64_t capacity;
    ValueWord* items;
    uint64_t length;
} VxValueArray;
VORLAX_CHECK_SIZE(VxValueArray, 24);
VORLAX_CHECK_OFFSET(VxValueArray, items, 8);
VORLAX_CHECK_OFFSET(VxValueArray, length, 16);

/* ---- plain bodies --------------------------------------------------------------------------- */

/* Kind Str (8): one text. Block 40 bytes. */
typedef struct VxStrBody {
    VxText text;
} VxStrBody;
VORLAX_CHECK_SIZE(VxStrBody, 24);

/* Kind Bytes (13): a fixed array of bytes; the data is owned when length is not 0. */
typedef struct VxBytesBody {
    uint8_t* data;
    uint64_t length;
} VxBytesBody;
VORLAX_CHECK_SIZE(VxBytesBody, 16);
VORLAX_CHECK_OFFSET(VxBytesBody, data, 0);
VORLAX_CHECK_OFFSET(VxBytesBody, length, 8);

/* Kind Tuple (11): a fixed array of owned value words (8 bytes each, a separate allocation, none
 * when count is 0). Block 32 bytes. */
typedef struct VxTupleBody {
    ValueWord* items;
    uint64_t count;
} VxTupleBody;
VORLAX_CHECK_SIZE(VxTupleBody, 16);
VORLAX_CHECK_OFFSET(VxTupleBody, items, 0);
VORLAX_CHECK_OFFSET(VxTupleBody, count, 8);

/* Kind Struct (5): a struct instance. Block 48 bytes. */
typedef struct VxStructBody {
    ValueWord* fields;         /* owned words; owned storage when count is not 0 */
    uint64_t count;
    uint64_t instance_number;
    uint32_t type_id;
    uint8_t flags;             /* 1 for instances made from dict or set keys */
} VxStructBody;
VORLAX_CHECK_SIZE(VxStructBody, 32);
VORLAX_CHECK_OFFSET(VxStructBody, fields, 0);
VORLAX_CHECK_OFFSET(VxStructBody, count, 8);
VORLAX_CHECK_OFFSET(VxStructBody, instance_number, 16);
VORLAX_CHECK_OFFSET(VxStructBody, type_id, 24);
VORLAX_CHECK_OFFSET(VxStructBody, flags, 28);

/* Kind BigInt (6): GMP's integer record (mpz_t) with GMP's default memory functions. A host that
 * uses GMP may cast the body to mpz_ptr. */
typedef struct VxBigIntBody {
    int32_t alloc;    /* limbs allocated */
    int32_t size;     /* limbs in use; negative for a negative number, 0 for zero */
    uint64_t* limbs;  /* least significant first */
} VxBigIntBody;
VORLAX_CHECK_SIZE(VxBigIntBody, 16);
VORLAX_CHECK_OFFSET(VxBigIntBody, alloc, 0);
VORLAX_CHECK_OFFSET(VxBigIntBody, size, 4);
VORLAX_CHECK_OFFSET(VxBigIntBody, limbs, 8);

/* Kind List (9): the borrow word, then a growable array of owned words. Block 48 bytes. */
typedef struct VxListBody {
    int64_t borrow;      /* 0 free, n > 0 readers, -1 the writer mark */
    uint64_t capacity;   /* 0: no storage */
    ValueWord* items;
    uint64_t length;
} VxListBody;
VORLAX_CHECK_SIZE(VxListBody, 32);
VORLAX_CHECK_OFFSET(VxListBody, borrow, 0);
VORLAX_CHECK_OFFSET(VxListBody, capacity, 8);
VORLAX_CHECK_OFFSET(VxListBody, items, 16);
VORLAX_CHECK_OFFSET(VxListBody, length, 24);

/* ---- dicts and sets ------------------------------------------------------------------------- */

/* The hashable key of dicts and sets (32 bytes, unused bytes 0). Numbers equal in value are one
 * key whatever their kind. The encoding, the hash (SipHash-1-3 of the encoding under the
 * container's k0, k1) and the equality are part of the contract: vorlax/keys.h defines them, with
 * the makers of every kind of key. */
enum {
    VORLAX_KEY_INT = 0,      /* a: the integer */
    VORLAX_KEY_FLOAT = 1,    /* a: the bit pattern */
    VORLAX_KEY_BOOL = 2,     /* flag: 0 or 1 */
    VORLAX_KEY_NIL = 3,
    VORLAX_KEY_SYMBOL = 4,   /* id */
    VORLAX_KEY_STR = 5,      /* a: the string's body address; the key owns one strong reference */
    VORLAX_KEY_BIGINT = 6,   /* a: the big integer's body address; one strong reference */
    VORLAX_KEY_TUPLE = 7,    /* a: VxKeyArray block or null for (); one strong reference of it */
    VORLAX_KEY_COMPLEX = 8,  /* a: real bits, b: imaginary bits */
    VORLAX_KEY_STRUCT = 9    /* id: type id; flag: 1 with hash override; a: VxKeyArray block or
                              * null; b: shape signature; c: the hash override */
};
typedef struct VxHashKey {
    uint8_t tag;        /* VORLAX_KEY_* */
    uint8_t flag;
    uint16_t reserved;  /* 0 */
    uint32_t id;
    uint64_t a;
    uint64_t b;
    uint64_t c;
} VxHashKey;
VORLAX_CHECK_SIZE(VxHashKey, 32);
VORLAX_CHECK_OFFSET(VxHashKey, tag, 0);
VORLAX_CHECK_OFFSET(VxHashKey, flag, 1);
VORLAX_CHECK_OFFSET(VxHashKey, id, 4);
VORLAX_CHECK_OFFSET(VxHashKey, a, 8);
VORLAX_CHECK_OFFSET(VxHashKey, b, 16);
VORLAX_CHECK_OFFSET(VxHashKey, c, 24);

/* The shared, immutable array of a tuple key's elements or a struct key's fields: a counted block
 * (atomic counts) followed by [count] keys (at least 1), each owning its own references. */
typedef struct VxKeyArray {
    VxHeapHeader header;
    uint64_t count;
    /* VxHashKey keys[count] follow */
} VxKeyArray;
VORLAX_CHECK_SIZE(VxKeyArray, 24);
VORLAX_CHECK_OFFSET(VxKeyArray, count, 16);

/* The index of entry positions (a SwissTable of 16-byte groups; its probe sequence, insertion,
 * growth and removal are vorlax/keys.h's, section 6). All zeros is the empty table,
 * which owns nothing. With b buckets the storage is one malloc'd block of 9 * b + 16 bytes that
 * starts at ctrl - 8 * b: the positions (bucket i at ctrl - 8 * (i + 1)), then b + 16 control
 * bytes (0xFF empty, 0x80 deleted, 0x00-0x7F the top 7 bits of a stored hash). */
typedef struct VxIndexTable {
    uint64_t bucket_mask;  /* buckets - 1; 0 when ctrl is null */
    uint8_t* ctrl;
    uint64_t growth_left;  /* insertions left before a rebuild */
    uint64_t items;        /* positions stored: the entry count */
} VxIndexTable;
VORLAX_CHECK_SIZE(VxIndexTable, 32);
VORLAX_CHECK_OFFSET(VxIndexTable, bucket_mask, 0);
VORLAX_CHECK_OFFSET(VxIndexTable, ctrl, 8);
VORLAX_CHECK_OFFSET(VxIndexTable, growth_left, 16);
VORLAX_CHECK_OFFSET(VxIndexTable, items, 24);

typedef struct VxDictEntry {
    VxHashKey key;   /* owns the key's references */
    uint64_t hash;   /* the key's hash under the dict's k0, k1 */
    ValueWord value; /* owns one reference */
} VxDictEntry;
VORLAX_CHECK_SIZE(VxDictEntry, 48);
VORLAX_CHECK_OFFSET(VxDictEntry, hash, 32);
VORLAX_CHECK_OFFSET(VxDictEntry, value, 40);

typedef struct VxSetEntry {
    VxHashKey key;
    uint64_t hash;
} VxSetEntry;
VORLAX_CHECK_SIZE(VxSetEntry, 40);
VORLAX_CHECK_OFFSET(VxSetEntry, hash, 32);

/* Kinds Dict (10) and Set (12): the borrow word, then the insertion-ordered map (72 bytes:
 * entries in insertion order, their index, the SipHash key pair fixed when the object is made).
 * Invariants: no two entries hold equal keys; the index holds one position per entry. Block 96. */
typedef struct VxDictBody {
    int64_t borrow;
    uint64_t capacity;       /* entries allocated; 0: no storage */
    VxDictEntry* entries;
    uint64_t length;         /* entries in use: the element count */
    VxIndexTable index;
    uint64_t k0;
    uint64_t k1;
} VxDictBody;
VORLAX_CHECK_SIZE(VxDictBody, 80);
VORLAX_CHECK_OFFSET(VxDictBody, borrow, 0);
VORLAX_CHECK_OFFSET(VxDictBody, capacity, 8);
VORLAX_CHECK_OFFSET(VxDictBody, entries, 16);
VORLAX_CHECK_OFFSET(VxDictBody, length, 24);
VORLAX_CHECK_OFFSET(VxDictBody, index, 32);
VORLAX_CHECK_OFFSET(VxDictBody, k0, 64);
VORLAX_CHECK_OFFSET(VxDictBody, k1, 72);

typedef struct VxSetBody {
    int64_t borrow;
    uint64_t capacity;
    VxSetEntry* entries;
    uint64_t length;
    VxIndexTable index;
    uint64_t k0;
    uint64_t k1;
} VxSetBody;
VORLAX_CHECK_SIZE(VxSetBody, 80);
VORLAX_CHECK_OFFSET(VxSetBody, entries, 16);
VORLAX_CHECK_OFFSET(VxSetBody, length, 24);
VORLAX_CHECK_OFFSET(VxSetBody, index, 32);
VORLAX_CHECK_OFFSET(VxSetBody, k0, 64);

/* The name-to-value map inside modules and meta objects: the same ordered map with text keys. */
typedef struct VxNameEntry {
    VxText name;      /* owned */
    uint64_t hash;
    ValueWord value;  /* owns one reference */
} VxNameEntry;
VORLAX_CHECK_SIZE(VxNameEntry, 40);
VORLAX_CHECK_OFFSET(VxNameEntry, hash, 24);
VORLAX_CHECK_OFFSET(VxNameEntry, value, 32);

typedef struct VxNameMap {
    uint64_t capacity;
    VxNameEntry* entries;
    uint64_t length;
    VxIndexTable index;
    uint64_t k0;
    uint64_t k1;
} VxNameMap;
VORLAX_CHECK_SIZE(VxNameMap, 72);
VORLAX_CHECK_OFFSET(VxNameMap, index, 24);
VORLAX_CHECK_OFFSET(VxNameMap, k0, 56);

/* ---- closures ------------------------------------------------------------------------------- */

/* Kind Closure (4). The code and scope blocks are the VM's; their pointers hold block starts. */
typedef struct VxClosureBody {
    uint32_t has_bound;  /* 1: bound holds an owned value */
    uint32_t reserved;   /* 0 */
    ValueWord bound;
    void* code;          /* the code object's block (atomic counts); one strong reference */
    void* scope;         /* the captured scope's block (plain counts), or null; one reference */
} VxClosureBody;
VORLAX_CHECK_SIZE(VxClosureBody, 32);
VORLAX_CHECK_OFFSET(VxClosureBody, bound, 8);
VORLAX_CHECK_OFFSET(VxClosureBody, code, 16);
VORLAX_CHECK_OFFSET(VxClosureBody, scope, 24);

/* ---- extended objects ----------------------------------------------------------------------- */

/* Kind Extended (15): 104 bytes whose first word selects the variant (below 2^63: a module, whose
 * first word is its name's capacity). Any other first word at or above 2^63 owns nothing. */
#define VORLAX_EXTENDED_OPAQUE UINT64_C(0x8000000000000000)
#define VORLAX_EXTENDED_UNION UINT64_C(0x8000000000000001)
#define VORLAX_EXTENDED_META UINT64_C(0x8000000000000002)
#define VORLAX_EXTENDED_PLUGIN_OBJECT UINT64_C(0x8000000000000003)
#define VORLAX_EXTENDED_NAMED_VALUE UINT64_C(0x8000000000000004)
#define VORLAX_EXTENDED_COMPLEX UINT64_C(0x8000000000000005)
#define VORLAX_EXTENDED_BODY_SIZE 104

/* The block of a loaded plug-in library (atomic counts): dlclose'd after its last reference. */
typedef struct VxLoadedLibraryBlock {
    VxHeapHeader header;
    void* handle;  /* what dlopen returned */
} VxLoadedLibraryBlock;
VORLAX_CHECK_SIZE(VxLoadedLibraryBlock, 24);
VORLAX_CHECK_OFFSET(VxLoadedLibraryBlock, handle, 16);

typedef struct VxModuleBody {
    VxText name;          /* its capacity word is the variant tag */
    VxNameMap attributes;
    void* globals;        /* the globals table's block (plain counts); one strong reference */
} VxModuleBody;
VORLAX_CHECK_SIZE(VxModuleBody, VORLAX_EXTENDED_BODY_SIZE);
VORLAX_CHECK_OFFSET(VxModuleBody, attributes, 24);
VORLAX_CHECK_OFFSET(VxModuleBody, globals, 96);

typedef struct VxUnionVariant {
    VxText name;
    uint64_t word;  /* the VM's */
} VxUnionVariant;
VORLAX_CHECK_SIZE(VxUnionVariant, 32);

typedef struct VxUnionBody {
    uint64_t tag;                     /* VORLAX_EXTENDED_UNION */
    VxText name;
    uint64_t parameters_capacity;     /* growable array of texts: the type parameter names */
    VxText* parameters;
    uint64_t parameters_length;
    uint64_t variants_capacity;       /* growable array of variants */
    VxUnionVariant* variants;
    uint64_t variants_length;
} VxUnionBody;
VORLAX_CHECK_OFFSET(VxUnionBody, name, 8);
VORLAX_CHECK_OFFSET(VxUnionBody, parameters_capacity, 32);
VORLAX_CHECK_OFFSET(VxUnionBody, variants_capacity, 56);
VORLAX_CHECK_SIZE(VxUnionBody, 80);

typedef struct VxMetaBody {
    uint64_t tag;           /* VORLAX_EXTENDED_META */
    int64_t borrow;         /* 0 free, -1 taken exclusively, n > 0 readers */
    VxNameMap attributes;
} VxMetaBody;
VORLAX_CHECK_OFFSET(VxMetaBody, borrow, 8);
VORLAX_CHECK_OFFSET(VxMetaBody, attributes, 16);
VORLAX_CHECK_SIZE(VxMetaBody, 88);

/* A handle that a plug-in returned, owned as a value: destroying it calls release(handle) once,
 * then drops one strong reference of the library block (unloading it after the last). The spare
 * words are the host's own; the libraries never read them. */
typedef struct VxPluginObjectBody {
    uint64_t tag;                      /* VORLAX_EXTENDED_PLUGIN_OBJECT */
    uint64_t handle;
    uint64_t spare1;
    uint64_t spare2;
    void (*release)(uint64_t handle);  /* may be null */
    uint64_t spare3;
    VxLoadedLibraryBlock* library;     /* may be null */
} VxPluginObjectBody;
VORLAX_CHECK_OFFSET(VxPluginObjectBody, handle, 8);
VORLAX_CHECK_OFFSET(VxPluginObjectBody, spare1, 16);
VORLAX_CHECK_OFFSET(VxPluginObjectBody, spare2, 24);
VORLAX_CHECK_OFFSET(VxPluginObjectBody, release, 32);
VORLAX_CHECK_OFFSET(VxPluginObjectBody, spare3, 40);
VORLAX_CHECK_OFFSET(VxPluginObjectBody, library, 48);
VORLAX_CHECK_SIZE(VxPluginObjectBody, 56);

typedef struct VxNamedValueBody {
    uint64_t tag;     /* VORLAX_EXTENDED_NAMED_VALUE */
    VxText name;
    ValueWord value;  /* owned */
} VxNamedValueBody;
VORLAX_CHECK_OFFSET(VxNamedValueBody, name, 8);
VORLAX_CHECK_OFFSET(VxNamedValueBody, value, 32);
VORLAX_CHECK_SIZE(VxNamedValueBody, 40);

typedef struct VxComplexBody {
    uint64_t tag;  /* VORLAX_EXTENDED_COMPLEX */
    double real;
    double imag;
} VxComplexBody;
VORLAX_CHECK_OFFSET(VxComplexBody, real, 8);
VORLAX_CHECK_OFFSET(VxComplexBody, imag, 16);
VORLAX_CHECK_SIZE(VxComplexBody, 24);

/* Block sizes, header included, of the objects whose size is fixed. An extended object's block is
 * always the full 120 bytes, whatever its variant. */
#define VORLAX_STR_BLOCK_SIZE 40
#define VORLAX_BYTES_BLOCK_SIZE 32
#define VORLAX_TUPLE_BLOCK_SIZE 32
#define VORLAX_STRUCT_BLOCK_SIZE 48
#define VORLAX_BIGINT_BLOCK_SIZE 32
#define VORLAX_LIST_BLOCK_SIZE 48
#define VORLAX_DICT_BLOCK_SIZE 96
#define VORLAX_SET_BLOCK_SIZE 96
#define VORLAX_CLOSURE_BLOCK_SIZE 48
#define VORLAX_EXTENDED_BLOCK_SIZE 120

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace vorlax */
#endif

#endif /* VORLAX_HEAP_H */
