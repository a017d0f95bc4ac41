/* vorlax/keys.h: the keys, hashes and index tables of dicts and sets, in plain C.
 *
 * A dict or set (vorlax/heap.h: VxDictBody, VxSetBody) keeps its keys as VxHashKey records, each
 * entry with the key's cached hash, in insertion order, plus an index table that finds an entry's
 * position from its hash. The plug-ins read what a host built, so the key encoding, the hash, the
 * equality and the index table below are a contract, byte for byte. These functions are that
 * contract: the io and sys runtime hash and probe with them, and a host that does not link the
 * host library calls them to build, search and change dicts and sets in the shared layout.
 *
 * Everything here is `static inline` and needs only the C library (memcpy; malloc, realloc and free
 * unless the host supplies its own allocator, see "Storage" below; abort after a diagnostic on
 * standard error when memory is exhausted). It compiles as C11 and as
 * C++20; under C++ it lives in namespace `vorlax`. Little-endian 64-bit platforms only.
 *
 *   1. SipHash-1-3                 vorlax_siphash_*, vorlax_siphash13
 *   2. The key source (k0, k1)     VxHashKeySource, vorlax_hash_key_source_*
 *   3. Keys                        vorlax_key_* makers, key arrays, vorlax_key_retain / _release
 *   4. Encoding and hash           vorlax_key_hash
 *   5. Equality                    vorlax_keys_equal, vorlax_key_exact_integer
 *   6. The index table             vorlax_index_*
 *   7. Dicts and sets              vorlax_dict_* / vorlax_set_*: find, append, remove
 *
 * Keys from values (what a host does when it inserts): a float word gives a Float key of its bit
 * pattern; Int, Bool, Nil and Symbol words give the key of the same tag and payload; a Str or BigInt
 * word gives a Str or BigInt key that shares the object and owns one strong reference of it (a big
 * integer stays a BigInt key even when it is small: equality and the hash treat it as the number
 * it is); a tuple gives a Tuple key over its elements' keys, in order; a complex number (Extended,
 * VORLAX_EXTENDED_COMPLEX) a Complex key of its two bit patterns. Struct keys carry a shape
 * signature and an optional hash override that the VM derives from the struct's type. Lists, dicts,
 * sets, bytes, closures, functions, types and other extended objects are not keys: the host
 * library reports "TypeError: unhashable type: '<kind>'" for them.
 */
#ifndef VORLAX_KEYS_H
#define VORLAX_KEYS_H

#include "vorlax/heap.h"

#ifdef __cplusplus
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#else
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#endif
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/* Storage. Every block keys.h allocates (key arrays, the entries and index tables of dicts and
 * sets, the stack of a walk through deeply nested keys) it takes from VORLAX_KEYS_ALLOC or
 * VORLAX_KEYS_REALLOC and gives back to VORLAX_KEYS_FREE, with the size it asked for:
 *
 *   VORLAX_KEYS_ALLOC(size)                           a new block of [size] bytes, or NULL
 *   VORLAX_KEYS_REALLOC(block, old_size, new_size)    the block grown to [new_size] bytes, its first
 *                                                     [old_size] kept (it may move), or NULL
 *   VORLAX_KEYS_FREE(block, size)                     gives the block of [size] bytes back
 *
 * A host with an allocator of its own (an arena, a collected heap) defines all three before the
 * first include of any vorlax header, the same in every file of the host; without them they are
 * the C library's malloc, realloc and free. A NULL answer ends the process with a diagnostic. The
 * plug-ins never free, grow or release a block a host made, so a host's choice here (and for its
 * other blocks) is its own: see the embedding guide, "Who frees what". */
#if defined(VORLAX_KEYS_ALLOC) || defined(VORLAX_KEYS_REALLOC) || defined(VORLAX_KEYS_FREE)
#if !defined(VORLAX_KEYS_ALLOC) || !defined(VORLAX_KEYS_REALLOC) || !defined(VORLAX_KEYS_FREE)
#error "vorlax/keys.h: define VORLAX_KEYS_ALLOC, VORLAX_KEYS_REALLOC and VORLAX_KEYS_FREE together"
#endif
#else
#define VORLAX_KEYS_ALLOC(size) malloc(size)
#define VORLAX_KEYS_REALLOC(block, old_size, new_size) ((void)(old_size), realloc((block), (new_size)))
#define VORLAX_KEYS_FREE(block, size) ((void)(size), free(block))
#endif

#ifdef __cplusplus
namespace vorlax {
extern "C" {
#endif

/* ================================================================================================
 * 1. SipHash-1-3
 *
 * One compression round per 8-byte block, three finalisation rounds, the standard initialisation
 * constants, and the message length (mod 256) in the top byte of the last block. Fed
 * incrementally: write any number of pieces, then finish (which leaves the state usable).
 * ============================================================================================== */

typedef struct VxSipHash {
    uint64_t v0, v1, v2, v3;
    uint64_t tail;          /* bytes not yet forming a whole block, little-endian */
    uint64_t total;         /* bytes written so far */
    uint32_t tail_length;   /* 0-7 */
    uint32_t padding;
} VxSipHash;

static inline uint64_t vorlax_siphash_rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

static inline void vorlax_siphash_round(VxSipHash* s) {
    s->v0 += s->v1; s->v1 = vorlax_siphash_rotl(s->v1, 13); s->v1 ^= s->v0; s->v0 = vorlax_siphash_rotl(s->v0, 32);
    s->v2 += s->v3; s->v3 = vorlax_siphash_rotl(s->v3, 16); s->v3 ^= s->v2;
    s->v0 += s->v3; s->v3 = vorlax_siphash_rotl(s->v3, 21); s->v3 ^= s->v0;
    s->v2 += s->v1; s->v1 = vorlax_siphash_rotl(s->v1, 17); s->v1 ^= s->v2; s->v2 = vorlax_siphash_rotl(s->v2, 32);
}

static inline void vorlax_siphash_compress(VxSipHash* s, uint64_t block) {
    s->v3 ^= block;
    vorlax_siphash_round(s);
    s->v0 ^= block;
}

static inline void vorlax_siphash_init(VxSipHash* s, uint64_t k0, uint64_t k1) {
    s->v0 = k0 ^ UINT64_C(0x736f6d6570736575);
    s->v1 = k1 ^ UINT64_C(0x646f72616e646f6d);
    s->v2 = k0 ^ UINT64_C(0x6c7967656e657261);
    s->v3 = k1 ^ UINT64_C(0x7465646279746573);
    s->tail = 0;
    s->total = 0;
    s->tail_length = 0;
    s->padding = 0;
}

/* Up to 8 bytes as a little-endian number. */
static inline uint64_t vorlax_siphash_load(const uint8_t* p, size_t n) {
    uint64_t bits = 0;
    memcpy(&bits, p, n);
    return bits;
}

static inline void vorlax_siphash_write(VxSipHash* s, const void* data, size_t length) {
    const uint8_t* p = (const uint8_t*)data;
    s->total += length;
    if (s->tail_length != 0) {
        size_t take = length < 8 - s->tail_length ? length : 8 - s->tail_length;
        s->tail |= vorlax_siphash_load(p, take) << (8 * s->tail_length);
        s->tail_length += (uint32_t)take;
        p += take;
        length -= take;
        if (s->tail_length < 8) return;
        vorlax_siphash_compress(s, s->tail);
        s->tail = 0;
        s->tail_length = 0;
    }
    for (; length >= 8; length -= 8, p += 8) {
        uint64_t block;
        memcpy(&block, p, 8);
        vorlax_siphash_compress(s, block);
    }
    if (length != 0) {
        s->tail = vorlax_siphash_load(p, length);
        s->tail_length = (uint32_t)length;
    }
}

/* The hash of everything written so far. */
static inline uint64_t vorlax_siphash_finish(const VxSipHash* state) {
    VxSipHash s = *state;
    vorlax_siphash_compress(&s, s.tail | ((s.total & 0xFF) << 56));
    s.v2 ^= 0xFF;
    vorlax_siphash_round(&s);
    vorlax_siphash_round(&s);
    vorlax_siphash_round(&s);
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

/* SipHash-1-3 of [length] bytes at [data] under (k0, k1). */
static inline uint64_t vorlax_siphash13(uint64_t k0, uint64_t k1, const void* data, size_t length) {
    VxSipHash s;
    vorlax_siphash_init(&s, k0, k1);
    vorlax_siphash_write(&s, data, length);
    return vorlax_siphash_finish(&s);
}

/* SipHash-1-3 of the 16-byte message a || b (each little-endian). */
static inline uint64_t vorlax_siphash13_pair(uint64_t k0, uint64_t k1, uint64_t a, uint64_t b) {
    VxSipHash s;
    vorlax_siphash_init(&s, k0, k1);
    vorlax_siphash_compress(&s, a);
    vorlax_siphash_compress(&s, b);
    s.total = 16;
    return vorlax_siphash_finish(&s);
}

/* ================================================================================================
 * 2. The key source: how a new dict or set (or any hash table of the runtime) gets its (k0, k1)
 *
 * One source per thread. The first time a thread needs a pair, 16 random bytes from the operating
 * system (getrandom) form its base pair (k0, k1), as two little-endian words; the n-th table made
 * on that thread (counting from 0) receives (k0 + n, k1). A table keeps its pair for life. The
 * plug-ins never choose keys for a host's tables: they hash with the pair stored in the table, so
 * any pair is read correctly; this rule is what the runtime and the host library follow.
 * ============================================================================================== */

typedef struct VxHashKeySource {
    uint64_t k0;           /* the thread's base pair */
    uint64_t k1;
    uint64_t tables_made;  /* pairs handed out so far */
} VxHashKeySource;

/* Starts a source from the 16 random bytes [random16] (read from getrandom by the caller). */
static inline void vorlax_hash_key_source_init(VxHashKeySource* source, const void* random16) {
    memcpy(&source->k0, random16, 8);
    memcpy(&source->k1, (const uint8_t*)random16 + 8, 8);
    source->tables_made = 0;
}

/* The pair for the next new table. */
static inline void vorlax_hash_key_source_next(VxHashKeySource* source, uint64_t* k0, uint64_t* k1) {
    *k0 = source->k0 + source->tables_made++;
    *k1 = source->k1;
}

/* ================================================================================================
 * 3. Keys
 *
 * VxHashKey (vorlax/heap.h) is 32 bytes with every unused byte 0. A key owns references: a Str or
 * BigInt key one strong reference of its object, a Tuple or Struct key one strong reference of its
 * VxKeyArray (null for no elements, owning nothing). Copying the record moves that ownership;
 * vorlax_key_retain makes a second owner.
 * ============================================================================================== */

static inline VxHashKey vorlax_key_blank(unsigned tag) {
    VxHashKey key;
    memset(&key, 0, sizeof key);
    key.tag = (uint8_t)tag;
    return key;
}
static inline VxHashKey vorlax_key_int(int64_t n) {
    VxHashKey key = vorlax_key_blank(VORLAX_KEY_INT);
    key.a = (uint64_t)n;
    return key;
}
/* A float by its bit pattern, kept as it is (NaNs included). */
static inline VxHashKey vorlax_key_float_bits(uint64_t bits) {
    VxHashKey key = vorlax_key_blank(VORLAX_KEY_FLOAT);
    key.a = bits;
    return key;
}
static inline VxHashKey vorlax_key_float(double d) {
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return vorlax_key_float_bits(bits);
}
static inline VxHashKey vorlax_key_bool(int b) {
    VxHashKey key = vorlax_key_blank(VORLAX_KEY_BOOL);
    key.flag = b ? 1 : 0;
    return key;
}
static inline VxHashKey vorlax_key_nil(void) { return vorlax_key_blank(VORLAX_KEY_NIL); }
static inline VxHashKey vorlax_key_symbol(uint32_t id) {
    VxHashKey key = vorlax_key_blank(VORLAX_KEY_SYMBOL);
    key.id = id;
    return key;
}
/* Takes over one strong reference of the string that the caller owns. */
static inline VxHashKey vorlax_key_str(const VxStrBody* body) {
    VxHashKey key = vorlax_key_blank(VORLAX_KEY_STR);
    key.a = (uint64_t)(uintptr_t)body;
    return key;
}
/* Takes over one strong reference of the big integer that the caller owns. */
static inline VxHashKey vorlax_key_bigint(const VxBigIntBody* body) {
    VxHashKey key = vorlax_key_blank(VORLAX_KEY_BIGINT);
    key.a = (uint64_t)(uintptr_t)body;
    return key;
}
static inline VxHashKey vorlax_key_complex(uint64_t real_bits, uint64_t imag_bits) {
    VxHashKey key = vorlax_key_blank(VORLAX_KEY_COMPLEX);
    key.a = real_bits;
    key.b = imag_bits;
    return key;
}

/* The keys stored after a key array's header. */
static inline VxHashKey* vorlax_key_array_keys(const VxKeyArray* array) {
    return (VxHashKey*)(uintptr_t)(array + 1);
}

/* A new key array of [count] (at least 1) keys, counts 1 and 1, every key Nil: the caller fills
 * the keys, each taking over what it owns, before the array is shared. */
static inline VxKeyArray* vorlax_key_array_new(uint64_t count) {
    VxKeyArray* array;
    uint64_t i;
    if (count == 0 || count > (SIZE_MAX - sizeof(VxKeyArray)) / sizeof(VxHashKey)) vorlax_fatal("bad key array size");
    array = (VxKeyArray*)VORLAX_KEYS_ALLOC(sizeof(VxKeyArray) + (size_t)count * sizeof(VxHashKey));
    if (array == NULL) vorlax_fatal("out of memory allocating a key array");
    array->header.strong = 1;
    array->header.weak = 1;
    array->count = count;
    for (i = 0; i < count; ++i) vorlax_key_array_keys(array)[i] = vorlax_key_nil();
    return array;
}

/* A Tuple key over [array] (null for the empty tuple), taking over the caller's reference of it. */
static inline VxHashKey vorlax_key_tuple(VxKeyArray* array) {
    VxHashKey key = vorlax_key_blank(VORLAX_KEY_TUPLE);
    key.a = (uint64_t)(uintptr_t)array;
    return key;
}

/* A Struct key: [type_id] takes no part in the hash or equality; with [has_override] the hash
 * uses [hash_override] in place of the fields (equality still compares the fields). */
static inline VxHashKey vorlax_key_struct(uint32_t type_id, uint64_t shape_sig, VxKeyArray* fields, int has_override,
                                          int64_t hash_override) {
    VxHashKey key = vorlax_key_blank(VORLAX_KEY_STRUCT);
    key.id = type_id;
    key.flag = has_override ? 1 : 0;
    key.a = (uint64_t)(uintptr_t)fields;
    key.b = shape_sig;
    key.c = has_override ? (uint64_t)hash_override : 0;
    return key;
}

/* The elements of a Tuple key or the fields of a Struct key: their count, and the first in
 * *[first] (NULL when there are none). 0 for every other key. */
static inline uint64_t vorlax_key_elements(const VxHashKey* key, const VxHashKey** first) {
    const VxKeyArray* array;
    *first = NULL;
    if ((key->tag != VORLAX_KEY_TUPLE && key->tag != VORLAX_KEY_STRUCT) || key->a == 0) return 0;
    array = (const VxKeyArray*)(uintptr_t)key->a;
    *first = vorlax_key_array_keys(array);
    return array->count;
}

/* ---- a work list of key spans, for keys nested to any depth ------------------------------------ */

typedef struct VxKeySpan {
    const VxHashKey* next;
    uint64_t left;
} VxKeySpan;

typedef struct VxKeyStack {
    VxKeySpan* items;
    size_t depth;
    size_t capacity;
    VxKeySpan local[16];
} VxKeyStack;

static inline void vorlax_key_stack_init(VxKeyStack* stack) {
    stack->items = stack->local;
    stack->depth = 0;
    stack->capacity = sizeof stack->local / sizeof stack->local[0];
}
static inline void vorlax_key_stack_push(VxKeyStack* stack, const VxHashKey* first, uint64_t count) {
    if (stack->depth == stack->capacity) {
        size_t capacity = stack->capacity * 2;
        VxKeySpan* grown = (VxKeySpan*)VORLAX_KEYS_ALLOC(capacity * sizeof(VxKeySpan));
        if (grown == NULL) vorlax_fatal("out of memory walking a nested key");
        memcpy(grown, stack->items, stack->depth * sizeof(VxKeySpan));
        if (stack->items != stack->local) VORLAX_KEYS_FREE(stack->items, stack->capacity * sizeof(VxKeySpan));
        stack->items = grown;
        stack->capacity = capacity;
    }
    stack->items[stack->depth].next = first;
    stack->items[stack->depth].left = count;
    ++stack->depth;
}
static inline void vorlax_key_stack_free(VxKeyStack* stack) {
    if (stack->items != stack->local) VORLAX_KEYS_FREE(stack->items, stack->capacity * sizeof(VxKeySpan));
    stack->items = stack->local;
    stack->depth = 0;
}

/* ---- retain and release ------------------------------------------------------------------------ */

/* A second owner of [key]'s references: one more strong reference of its string, big integer or
 * key array (atomically). */
static inline void vorlax_key_retain(const VxHashKey* key) {
    switch (key->tag) {
    case VORLAX_KEY_STR:
    case VORLAX_KEY_BIGINT:
    case VORLAX_KEY_TUPLE:
    case VORLAX_KEY_STRUCT:
        if (key->a == 0) return;
        /* A Str or BigInt key holds a body (header in front); a key array starts with its header. */
        vorlax_count_retain(key->tag == VORLAX_KEY_STR || key->tag == VORLAX_KEY_BIGINT
                                ? vorlax_header_of((const void*)(uintptr_t)key->a)
                                : (VxHeapHeader*)(uintptr_t)key->a);
        return;
    default:
        return;
    }
}

/* Gives up [key]'s references and leaves it Nil. A string or big integer is handed, as a value
 * word that owns one reference, to [release_value] (the host's release, which destroys the object
 * after its last reference). A key array whose last strong reference goes releases its keys in
 * order, then gives up its weak count and is freed with VORLAX_KEYS_FREE at zero. */
static inline void vorlax_key_release(VxHashKey* key, void (*release_value)(ValueWord value)) {
    VxKeyStack pending;
    VxHashKey current = *key;
    *key = vorlax_key_nil();
    vorlax_key_stack_init(&pending);
    for (;;) {
        if (current.tag == VORLAX_KEY_STR || current.tag == VORLAX_KEY_BIGINT) {
            release_value(vorlax_make_heap(current.tag == VORLAX_KEY_STR ? VORLAX_KIND_STR : VORLAX_KIND_BIGINT,
                                           (const void*)(uintptr_t)current.a));
        } else if ((current.tag == VORLAX_KEY_TUPLE || current.tag == VORLAX_KEY_STRUCT) && current.a != 0) {
            VxKeyArray* array = (VxKeyArray*)(uintptr_t)current.a;
            if (vorlax_count_release(&array->header)) {
                /* Destroyed: its keys go in order, then its weak count. */
                vorlax_key_stack_push(&pending, vorlax_key_array_keys(array), array->count);
            }
        }
        for (;;) {
            VxKeySpan* top;
            VxKeyArray* array;
            if (pending.depth == 0) {
                vorlax_key_stack_free(&pending);
                return;
            }
            /* A release frame keeps `next` at the array's first key and counts down `left`. */
            top = &pending.items[pending.depth - 1];
            array = (VxKeyArray*)(uintptr_t)top->next - 1;
            if (top->left != 0) {
                current = top->next[array->count - top->left--];
                break;
            }
            --pending.depth;
            if (vorlax_count_release_weak(&array->header)) {
                VORLAX_KEYS_FREE(array, sizeof(VxKeyArray) + (size_t)array->count * sizeof(VxHashKey));
            }
        }
    }
}

/* ================================================================================================
 * 4. The encoding and the hash
 *
 * The hash of a key is SipHash-1-3 under the container's (k0, k1) of the key's encoding, a byte
 * string (numbers little-endian):
 *
 *   numeric key with an exact integer   0x00, the integer in 8 bytes (every Int and Bool, and the
 *                                       Float and BigInt keys that have one: see section 5)
 *   Float without an exact integer      0x01, the bit pattern in 8 bytes
 *   BigInt without an exact integer     0x02, the base-16 digits of the number (lowercase, "-" first
 *                                       when negative, no leading zeros, no prefix), 0xFF
 *   Nil                                 0x03
 *   Symbol                              0x04, the id in 4 bytes
 *   Str                                 0x05, the string's bytes, 0xFF
 *   Tuple                               0x06, the element count in 8 bytes, each element's encoding
 *   Complex                             0x07, the real bit pattern, the imaginary bit pattern
 *   Struct                              0x08, shape_sig in 8 bytes, then the hash override in 8
 *                                       bytes when present, else the field count in 8 bytes and
 *                                       each field's encoding (type_id never enters)
 *
 * So 1, 1.0, true and a big integer 1 all encode as 00 01 00 00 00 00 00 00 00, and hash alike.
 * ============================================================================================== */

enum {
    VORLAX_ENC_EXACT_INTEGER = 0x00,
    VORLAX_ENC_FLOAT = 0x01,
    VORLAX_ENC_BIGINT = 0x02,
    VORLAX_ENC_NIL = 0x03,
    VORLAX_ENC_SYMBOL = 0x04,
    VORLAX_ENC_STR = 0x05,
    VORLAX_ENC_TUPLE = 0x06,
    VORLAX_ENC_COMPLEX = 0x07,
    VORLAX_ENC_STRUCT = 0x08,
    VORLAX_ENC_END = 0xFF  /* closes the open-ended texts of Str and BigInt */
};

/* The exact integer of a float bit pattern: 1 with *[out] set when the float is finite, its
 * magnitude is below 2^63 and it has no fraction; else 0. */
static inline int vorlax_float_exact_integer(uint64_t bits, int64_t* out) {
    double d;
    int64_t n;
    memcpy(&d, &bits, sizeof d);
    if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;  /* NaN fails too */
    n = (int64_t)d;  /* truncates toward zero */
    if ((double)n != d) return 0;
    *out = n;
    return 1;
}

/* The exact integer of a big integer: 1 with *[out] set when it lies within -2^63 .. 2^63 - 1. */
static inline int vorlax_bigint_exact_integer(const VxBigIntBody* n, int64_t* out) {
    const uint64_t top = UINT64_C(1) << 63;
    switch (n->size) {
    case 0:
        *out = 0;
        return 1;
    case 1:
        if (n->limbs[0] >= top) return 0;
        *out = (int64_t)n->limbs[0];
        return 1;
    case -1:
        if (n->limbs[0] > top) return 0;
        *out = (int64_t)(0 - n->limbs[0]);  /* -2^63 wraps to itself */
        return 1;
    default:
        return 0;
    }
}

static inline int vorlax_key_is_numeric(const VxHashKey* key) {
    return key->tag == VORLAX_KEY_INT || key->tag == VORLAX_KEY_FLOAT || key->tag == VORLAX_KEY_BOOL ||
           key->tag == VORLAX_KEY_BIGINT;
}

/* The exact integer of a numeric key: Int its value, Bool 0 or 1, Float and BigInt as above.
 * 0 for every other key. */
static inline int vorlax_key_exact_integer(const VxHashKey* key, int64_t* out) {
    switch (key->tag) {
    case VORLAX_KEY_INT:
        *out = (int64_t)key->a;
        return 1;
    case VORLAX_KEY_BOOL:
        *out = key->flag != 0 ? 1 : 0;
        return 1;
    case VORLAX_KEY_FLOAT:
        return vorlax_float_exact_integer(key->a, out);
    case VORLAX_KEY_BIGINT:
        return vorlax_bigint_exact_integer((const VxBigIntBody*)(uintptr_t)key->a, out);
    default:
        return 0;
    }
}

/* The encoder: collects the encoding in a small buffer and hands it to SipHash a block at a time
 * (the hasher's per-call cost would otherwise dominate the 1- and 8-byte pieces). */
typedef struct VxKeyEncoder {
    VxSipHash sip;
    size_t used;
    unsigned char buffer[64];
} VxKeyEncoder;

static inline void vorlax_key_encoder_init(VxKeyEncoder* e, uint64_t k0, uint64_t k1) {
    vorlax_siphash_init(&e->sip, k0, k1);
    e->used = 0;
}
static inline void vorlax_key_encoder_flush(VxKeyEncoder* e) {
    vorlax_siphash_write(&e->sip, e->buffer, e->used);
    e->used = 0;
}
static inline void vorlax_key_encoder_write(VxKeyEncoder* e, const void* data, size_t length) {
    if (length > sizeof e->buffer - e->used) {
        vorlax_key_encoder_flush(e);
        if (length > sizeof e->buffer) {  /* long texts go straight through */
            vorlax_siphash_write(&e->sip, data, length);
            return;
        }
    }
    memcpy(e->buffer + e->used, data, length);
    e->used += length;
}
static inline void vorlax_key_encoder_u8(VxKeyEncoder* e, uint8_t x) {
    if (e->used == sizeof e->buffer) vorlax_key_encoder_flush(e);
    e->buffer[e->used++] = x;
}
static inline void vorlax_key_encoder_u32(VxKeyEncoder* e, uint32_t x) {
    if (sizeof x > sizeof e->buffer - e->used) vorlax_key_encoder_flush(e);
    memcpy(e->buffer + e->used, &x, sizeof x);
    e->used += sizeof x;
}
static inline void vorlax_key_encoder_u64(VxKeyEncoder* e, uint64_t x) {
    if (sizeof x > sizeof e->buffer - e->used) vorlax_key_encoder_flush(e);
    memcpy(e->buffer + e->used, &x, sizeof x);
    e->used += sizeof x;
}
static inline uint64_t vorlax_key_encoder_finish(VxKeyEncoder* e) {
    vorlax_key_encoder_flush(e);
    return vorlax_siphash_finish(&e->sip);
}

/* The base-16 digits of a big integer, as GMP's mpz_get_str(NULL, 16, n) writes them. */
static inline void vorlax_key_encode_hex(VxKeyEncoder* e, const VxBigIntBody* n) {
    static const char digits[] = "0123456789abcdef";
    int32_t limbs = n->size < 0 ? -n->size : n->size;
    int32_t i;
    if (n->size < 0) vorlax_key_encoder_u8(e, '-');
    if (limbs == 0) vorlax_key_encoder_u8(e, '0');
    for (i = limbs - 1; i >= 0; --i) {
        uint64_t limb = n->limbs[i];
        char text[16];
        int shift = 60, used = 0;
        if (i == limbs - 1)
            while (shift > 0 && ((limb >> shift) & 0xF) == 0) shift -= 4;  /* no leading zeros */
        for (; shift >= 0; shift -= 4) text[used++] = digits[(limb >> shift) & 0xF];
        vorlax_key_encoder_write(e, text, (size_t)used);
    }
}

static inline void vorlax_key_encode_exact(VxKeyEncoder* e, int64_t n) {
    vorlax_key_encoder_u8(e, VORLAX_ENC_EXACT_INTEGER);
    vorlax_key_encoder_u64(e, (uint64_t)n);
}

/* Encodes the key's own part: a whole scalar key, or the head (tag, sizes) of a tuple and of a
 * struct without a hash override, whose elements' encodings follow; those are answered (count,
 * first in *[elements]) for the caller to encode in order. */
static inline uint64_t vorlax_key_encode_head(VxKeyEncoder* e, const VxHashKey* key, const VxHashKey** elements) {
    int64_t exact = 0;
    uint64_t count;
    *elements = NULL;
    switch (key->tag) {
    case VORLAX_KEY_INT:
    case VORLAX_KEY_BOOL:
        vorlax_key_exact_integer(key, &exact);
        vorlax_key_encode_exact(e, exact);
        return 0;
    case VORLAX_KEY_FLOAT:
        if (vorlax_float_exact_integer(key->a, &exact)) {
            vorlax_key_encode_exact(e, exact);
        } else {
            vorlax_key_encoder_u8(e, VORLAX_ENC_FLOAT);
            vorlax_key_encoder_u64(e, key->a);
        }
        return 0;
    case VORLAX_KEY_BIGINT: {
        const VxBigIntBody* n = (const VxBigIntBody*)(uintptr_t)key->a;
        if (vorlax_bigint_exact_integer(n, &exact)) {
            vorlax_key_encode_exact(e, exact);
        } else {
            vorlax_key_encoder_u8(e, VORLAX_ENC_BIGINT);
            vorlax_key_encode_hex(e, n);
            vorlax_key_encoder_u8(e, VORLAX_ENC_END);
        }
        return 0;
    }
    case VORLAX_KEY_NIL:
        vorlax_key_encoder_u8(e, VORLAX_ENC_NIL);
        return 0;
    case VORLAX_KEY_SYMBOL:
        vorlax_key_encoder_u8(e, VORLAX_ENC_SYMBOL);
        vorlax_key_encoder_u32(e, key->id);
        return 0;
    case VORLAX_KEY_STR: {
        const VxText* text = &((const VxStrBody*)(uintptr_t)key->a)->text;
        vorlax_key_encoder_u8(e, VORLAX_ENC_STR);
        if (text->length != 0) vorlax_key_encoder_write(e, text->data, (size_t)text->length);
        vorlax_key_encoder_u8(e, VORLAX_ENC_END);
        return 0;
    }
    case VORLAX_KEY_TUPLE:
        count = vorlax_key_elements(key, elements);
        vorlax_key_encoder_u8(e, VORLAX_ENC_TUPLE);
        vorlax_key_encoder_u64(e, count);
        return count;
    case VORLAX_KEY_COMPLEX:
        vorlax_key_encoder_u8(e, VORLAX_ENC_COMPLEX);
        vorlax_key_encoder_u64(e, key->a);
        vorlax_key_encoder_u64(e, key->b);
        return 0;
    case VORLAX_KEY_STRUCT:
        vorlax_key_encoder_u8(e, VORLAX_ENC_STRUCT);
        vorlax_key_encoder_u64(e, key->b);
        if (key->flag != 0) {
            vorlax_key_encoder_u64(e, key->c);
            return 0;
        }
        count = vorlax_key_elements(key, elements);
        vorlax_key_encoder_u64(e, count);
        return count;
    default:
        vorlax_fatal("hash of a key with an unknown tag");
    }
}

/* The whole encoding, depth first, with the elements still to encode on a work list rather than
 * on the thread's stack: a key may nest deeper than any stack. */
static inline void vorlax_key_encode(VxKeyEncoder* e, const VxHashKey* root) {
    VxKeyStack pending;
    const VxHashKey* key = root;
    vorlax_key_stack_init(&pending);
    for (;;) {
        const VxHashKey* elements;
        uint64_t count = vorlax_key_encode_head(e, key, &elements);
        VxKeySpan* top;
        if (count != 0) vorlax_key_stack_push(&pending, elements, count);
        while (pending.depth != 0 && pending.items[pending.depth - 1].left == 0) --pending.depth;
        if (pending.depth == 0) break;
        top = &pending.items[pending.depth - 1];
        key = top->next++;
        --top->left;
    }
    vorlax_key_stack_free(&pending);
}

/* The hash of [key] in a container whose key pair is (k0, k1): what a dict or set entry caches. */
static inline uint64_t vorlax_key_hash(const VxHashKey* key, uint64_t k0, uint64_t k1) {
    VxKeyEncoder e;
    if (key->tag == VORLAX_KEY_INT) {  /* the commonest key: its 9-byte encoding in one piece */
        unsigned char encoding[9];
        encoding[0] = VORLAX_ENC_EXACT_INTEGER;
        memcpy(encoding + 1, &key->a, 8);
        return vorlax_siphash13(k0, k1, encoding, sizeof encoding);
    }
    vorlax_key_encoder_init(&e, k0, k1);
    vorlax_key_encode(&e, key);
    return vorlax_key_encoder_finish(&e);
}

/* ================================================================================================
 * 5. Equality
 *
 *   1. Both numeric (Int, Float, Bool, BigInt): when both have an exact integer, equal when the
 *      integers are; when only one has, unequal; when neither has, two BigInts are equal when their
 *      numbers are, two Floats when they compare equal as doubles (a NaN equals nothing), else not.
 *   2. One numeric and one not: unequal.
 *   3. Nil equals Nil. Symbol: the same id. Str: the same object, or the same bytes.
 *   4. Tuple: the same count and the elements pairwise equal in order. Complex: both bit patterns
 *      identical. Struct: the same shape_sig and count, the fields pairwise equal (type_id and the
 *      hash override take no part).
 * ============================================================================================== */

/* Two big integers with the same value: GMP keeps them normalised, so equal limbs. */
static inline int vorlax_bigint_equal(const VxBigIntBody* a, const VxBigIntBody* b) {
    int32_t limbs = a->size < 0 ? -a->size : a->size;
    return a->size == b->size && (limbs == 0 || memcmp(a->limbs, b->limbs, (size_t)limbs * 8) == 0);
}

static inline int vorlax_key_numbers_equal(const VxHashKey* a, const VxHashKey* b) {
    int64_t ea = 0, eb = 0;
    int has_a = vorlax_key_exact_integer(a, &ea), has_b = vorlax_key_exact_integer(b, &eb);
    if (has_a && has_b) return ea == eb;
    if (has_a || has_b) return 0;
    if (a->tag == VORLAX_KEY_BIGINT && b->tag == VORLAX_KEY_BIGINT)
        return vorlax_bigint_equal((const VxBigIntBody*)(uintptr_t)a->a, (const VxBigIntBody*)(uintptr_t)b->a);
    if (a->tag == VORLAX_KEY_FLOAT && b->tag == VORLAX_KEY_FLOAT) {
        double x, y;
        memcpy(&x, &a->a, sizeof x);
        memcpy(&y, &b->a, sizeof y);
        return x == y;
    }
    return 0;
}

static inline int vorlax_str_bodies_equal(const VxStrBody* a, const VxStrBody* b) {
    if (a == b) return 1;
    return a->text.length == b->text.length &&
           (a->text.length == 0 || memcmp(a->text.data, b->text.data, (size_t)a->text.length) == 0);
}

/* Whether the two keys' own parts are equal. For two tuples or two structs that is the head
 * (tag, shape, sizes); their elements, answered in *[a_elements], *[b_elements] and *[count], are
 * compared after. */
static inline int vorlax_key_heads_equal(const VxHashKey* a, const VxHashKey* b, const VxHashKey** a_elements,
                                         const VxHashKey** b_elements, uint64_t* count) {
    int a_numeric = vorlax_key_is_numeric(a), b_numeric = vorlax_key_is_numeric(b);
    *count = 0;
    if (a_numeric && b_numeric) return vorlax_key_numbers_equal(a, b);
    if (a_numeric || b_numeric || a->tag != b->tag) return 0;
    switch (a->tag) {
    case VORLAX_KEY_NIL:
        return 1;
    case VORLAX_KEY_SYMBOL:
        return a->id == b->id;
    case VORLAX_KEY_STR:
        return vorlax_str_bodies_equal((const VxStrBody*)(uintptr_t)a->a, (const VxStrBody*)(uintptr_t)b->a);
    case VORLAX_KEY_COMPLEX:
        return a->a == b->a && a->b == b->b;
    case VORLAX_KEY_STRUCT:
        if (a->b != b->b) return 0;
        /* fall through */
    case VORLAX_KEY_TUPLE: {
        uint64_t na = vorlax_key_elements(a, a_elements), nb = vorlax_key_elements(b, b_elements);
        *count = na;
        return na == nb;
    }
    default:
        return 0;
    }
}

/* 1 when [a] and [b] are the same key. Depth first, in element order, stopping at the first
 * unequal pair; the element pairs still to compare wait on a work list (two spans a level). */
static inline int vorlax_keys_equal(const VxHashKey* a, const VxHashKey* b) {
    VxKeyStack pending;
    const VxHashKey* x = a;
    const VxHashKey* y = b;
    int equal = 1;
    vorlax_key_stack_init(&pending);
    for (;;) {
        const VxHashKey *x_elements, *y_elements;
        uint64_t count;
        VxKeySpan *top_x, *top_y;
        if (!vorlax_key_heads_equal(x, y, &x_elements, &y_elements, &count)) {
            equal = 0;
            break;
        }
        if (count != 0) {
            vorlax_key_stack_push(&pending, x_elements, count);
            vorlax_key_stack_push(&pending, y_elements, count);
        }
        while (pending.depth != 0 && pending.items[pending.depth - 1].left == 0) pending.depth -= 2;
        if (pending.depth == 0) break;
        top_x = &pending.items[pending.depth - 2];
        top_y = &pending.items[pending.depth - 1];
        x = top_x->next++;
        y = top_y->next++;
        --top_x->left;
        --top_y->left;
    }
    vorlax_key_stack_free(&pending);
    return equal;
}

/* ================================================================================================
 * 6. The index table (VxIndexTable in vorlax/heap.h)
 *
 * Open addressing over positions into the entries, with one control byte per bucket, probed in
 * groups of 16 (the SwissTable scheme). b buckets (a power of two, at least 4) live in one malloc'd
 * block of 9 * b + 16 bytes: the positions (bucket i's unsigned 64-bit position at ctrl - 8 * (i +
 * 1)), then at ctrl the b control bytes and 16 more. The all-zero table owns nothing.
 *
 *   0xFF        EMPTY: never used; a probe ends at the first group that holds one
 *   0x80        DELETED: used, then removed; a probe passes over it
 *   0x00-0x7F   FULL: h2 = the top 7 bits of the position's hash (hash >> 57)
 *
 * The 16 bytes after the last bucket repeat control bytes, so that a 16-byte group read at any
 * bucket stays in the block: bucket i's byte is also written at ((i - 16) mod b) + 16. In a table
 * of fewer than 16 buckets, bytes b to 15 stay EMPTY for good.
 *
 * Probe for hash h: group start p = h mod b, stride 0. Read the 16 control bytes at ctrl + p; each
 * byte equal to h2 names the candidate bucket (p + offset) mod b, in offset order. If the group
 * holds an EMPTY byte, the probe ends; else stride += 16, p = (p + stride) mod b, read again.
 *
 * Insert takes the first EMPTY or DELETED byte on the probe sequence (in a table smaller than a
 * group, a hit in the EMPTY tail that maps onto a full bucket moves to the first free bucket of the
 * group at 0), writes the position and h2 in both copies, lowers growth_left when the byte was
 * EMPTY and raises items.
 *
 * Capacity: b - 1 positions when b <= 8, else b / 8 * 7; a new table's growth_left is its
 * capacity. Before an insertion that finds growth_left at 0 the table is rebuilt from the entries'
 * cached hashes, positions 0 .. n - 1 in order: with the same bucket count when the entries then
 * held (counting the new one) are at most half the capacity (which clears DELETED bytes), else with
 * the fewest buckets whose capacity is above the old one and at least that count (the bucket count
 * doubles).
 *
 * Removal of a position clears its bucket: EMPTY (growth_left + 1) when no probe can have passed
 * over that bucket while its 16-byte window was full (the EMPTY-free run of bytes ending at the
 * bucket and the one starting at it are together shorter than 16), else DELETED; items - 1.
 * ============================================================================================== */

#define VORLAX_INDEX_GROUP_WIDTH 16
#define VORLAX_INDEX_MIN_BUCKETS 4
#define VORLAX_CTRL_EMPTY 0xFF
#define VORLAX_CTRL_DELETED 0x80

/* h2: the control byte of a full bucket, the top 7 bits of the hash. */
static inline uint8_t vorlax_index_h2(uint64_t hash) { return (uint8_t)(hash >> 57); }

/* The position stored in [bucket]. */
static inline uint64_t* vorlax_index_slot(const VxIndexTable* table, uint64_t bucket) {
    return (uint64_t*)(void*)table->ctrl - bucket - 1;
}

/* Bit i set when control byte i of the 16 at [group] equals [byte]. */
static inline uint32_t vorlax_index_match_byte(const uint8_t* group, uint8_t byte) {
#if defined(__SSE2__)
    __m128i bytes = _mm_loadu_si128((const __m128i*)(const void*)group);
    return (uint32_t)_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8((char)byte)));
#else
    uint32_t bits = 0;
    int i;
    for (i = 0; i < VORLAX_INDEX_GROUP_WIDTH; ++i) bits |= (uint32_t)(group[i] == byte) << i;
    return bits;
#endif
}

/* Bit i set when control byte i is EMPTY or DELETED (its top bit is set). */
static inline uint32_t vorlax_index_match_free(const uint8_t* group) {
#if defined(__SSE2__)
    return (uint32_t)_mm_movemask_epi8(_mm_loadu_si128((const __m128i*)(const void*)group));
#else
    uint32_t bits = 0;
    int i;
    for (i = 0; i < VORLAX_INDEX_GROUP_WIDTH; ++i) bits |= (uint32_t)(group[i] >> 7) << i;
    return bits;
#endif
}

static inline unsigned vorlax_index_lowest_bit(uint32_t bits) {
#if defined(__GNUC__)
    return (unsigned)__builtin_ctz(bits);
#else
    unsigned i = 0;
    while ((bits & 1u) == 0) bits >>= 1, ++i;
    return i;
#endif
}

static inline int vorlax_index_is_full(uint8_t control) { return control < 0x80; }

/* The most positions a table with this mask holds. */
static inline uint64_t vorlax_index_capacity_of_mask(uint64_t bucket_mask) {
    return bucket_mask < 8 ? bucket_mask : (bucket_mask + 1) / 8 * 7;
}

/* The bucket count of a table that must hold [capacity] positions. */
static inline uint64_t vorlax_index_buckets_for(uint64_t capacity) {
    uint64_t wanted, buckets = 16;
    if (capacity < 4) return VORLAX_INDEX_MIN_BUCKETS;
    if (capacity < 8) return 8;
    if (capacity > (UINT64_MAX >> 4)) vorlax_fatal("index table capacity is too large");
    wanted = capacity * 8 / 7;
    while (buckets < wanted) buckets *= 2;
    return buckets;
}

/* Makes [table] (which must own no storage) an empty table of [buckets] buckets. */
static inline void vorlax_index_allocate(VxIndexTable* table, uint64_t buckets) {
    size_t size = (size_t)(buckets * 9 + VORLAX_INDEX_GROUP_WIDTH);
    uint8_t* block = (uint8_t*)VORLAX_KEYS_ALLOC(size);
    if (block == NULL) vorlax_fatal("out of memory allocating an index table");
    table->bucket_mask = buckets - 1;
    table->ctrl = block + buckets * 8;
    memset(table->ctrl, VORLAX_CTRL_EMPTY, (size_t)buckets + VORLAX_INDEX_GROUP_WIDTH);
    table->growth_left = vorlax_index_capacity_of_mask(table->bucket_mask);
    table->items = 0;
}

/* Frees the storage and leaves the empty (all-zero) table. */
static inline void vorlax_index_free(VxIndexTable* table) {
    if (table->ctrl != NULL) {
        const uint64_t buckets = table->bucket_mask + 1;
        VORLAX_KEYS_FREE(table->ctrl - buckets * 8, (size_t)(buckets * 9 + VORLAX_INDEX_GROUP_WIDTH));
    }
    memset(table, 0, sizeof *table);
}

/* Writes [control] as bucket [bucket]'s byte, in both copies. */
static inline void vorlax_index_set_control(VxIndexTable* table, uint64_t bucket, uint8_t control) {
    table->ctrl[bucket] = control;
    table->ctrl[((bucket - VORLAX_INDEX_GROUP_WIDTH) & table->bucket_mask) + VORLAX_INDEX_GROUP_WIDTH] = control;
}

/* The first EMPTY or DELETED bucket on the probe sequence of [hash] (the table has one). */
static inline uint64_t vorlax_index_find_free(const VxIndexTable* table, uint64_t hash) {
    uint64_t group = hash & table->bucket_mask, stride = 0;
    for (;;) {
        uint32_t bits = vorlax_index_match_free(table->ctrl + group);
        if (bits != 0) {
            uint64_t bucket = (group + vorlax_index_lowest_bit(bits)) & table->bucket_mask;
            /* A table smaller than a group reads its EMPTY tail, which can map onto a full bucket. */
            if (vorlax_index_is_full(table->ctrl[bucket]))
                bucket = vorlax_index_lowest_bit(vorlax_index_match_free(table->ctrl));
            return bucket;
        }
        stride += VORLAX_INDEX_GROUP_WIDTH;
        group = (group + stride) & table->bucket_mask;
    }
}

/* Records [position] under [hash]. The table must have storage and growth_left above 0. */
static inline void vorlax_index_insert(VxIndexTable* table, uint64_t hash, uint64_t position) {
    uint64_t bucket = vorlax_index_find_free(table, hash);
    if (table->ctrl[bucket] == VORLAX_CTRL_EMPTY) --table->growth_left;
    vorlax_index_set_control(table, bucket, vorlax_index_h2(hash));
    *vorlax_index_slot(table, bucket) = position;
    ++table->items;
}

/* A probe for one hash: the candidate buckets whose byte is the hash's h2, in probe order.
 *   VxIndexProbe probe; uint64_t bucket;
 *   vorlax_index_probe_begin(&probe, table, hash);
 *   while (vorlax_index_probe_next(&probe, table, &bucket)) { position *vorlax_index_slot(table, bucket) ... } */
typedef struct VxIndexProbe {
    uint64_t group;
    uint64_t stride;
    uint32_t bits;   /* candidates left in the current group */
    uint8_t h2;
    uint8_t done;    /* the current group holds an EMPTY byte (or the table is empty) */
    uint16_t padding;
} VxIndexProbe;

static inline void vorlax_index_probe_begin(VxIndexProbe* probe, const VxIndexTable* table, uint64_t hash) {
    probe->h2 = vorlax_index_h2(hash);
    probe->stride = 0;
    probe->padding = 0;
    if (table->ctrl == NULL) {
        probe->group = 0;
        probe->bits = 0;
        probe->done = 1;
        return;
    }
    probe->group = hash & table->bucket_mask;
    probe->bits = vorlax_index_match_byte(table->ctrl + probe->group, probe->h2);
    probe->done = 0;
}

/* 1 with the next candidate in *[bucket], or 0 when the probe has ended. */
static inline int vorlax_index_probe_next(VxIndexProbe* probe, const VxIndexTable* table, uint64_t* bucket) {
    for (;;) {
        const uint8_t* bytes;
        if (probe->bits != 0) {
            *bucket = (probe->group + vorlax_index_lowest_bit(probe->bits)) & table->bucket_mask;
            probe->bits &= probe->bits - 1;
            return 1;
        }
        if (probe->done) return 0;
        if (vorlax_index_match_byte(table->ctrl + probe->group, VORLAX_CTRL_EMPTY) != 0) {
            probe->done = 1;
            return 0;
        }
        probe->stride += VORLAX_INDEX_GROUP_WIDTH;
        probe->group = (probe->group + probe->stride) & table->bucket_mask;
        bytes = table->ctrl + probe->group;
        probe->bits = vorlax_index_match_byte(bytes, probe->h2);
    }
}

/* The bucket that holds [position] under [hash], or -1. */
static inline int64_t vorlax_index_bucket_of(const VxIndexTable* table, uint64_t hash, uint64_t position) {
    VxIndexProbe probe;
    uint64_t bucket;
    vorlax_index_probe_begin(&probe, table, hash);
    while (vorlax_index_probe_next(&probe, table, &bucket))
        if (*vorlax_index_slot(table, bucket) == position) return (int64_t)bucket;
    return -1;
}

/* The cached hash of entry [position]: entries of [stride] bytes, the first hash at [first_hash]. */
static inline uint64_t vorlax_index_cached_hash(const void* first_hash, size_t stride, uint64_t position) {
    uint64_t hash;
    memcpy(&hash, (const char*)first_hash + position * stride, sizeof hash);
    return hash;
}

/* Replaces the storage by a table with room for at least [capacity] positions, holding positions
 * 0 .. count - 1 under their cached hashes; frees the old storage. */
static inline void vorlax_index_rebuild(VxIndexTable* table, uint64_t capacity, uint64_t count, const void* first_hash,
                                        size_t stride) {
    uint64_t position;
    vorlax_index_free(table);
    vorlax_index_allocate(table, vorlax_index_buckets_for(capacity < count ? count : capacity));
    for (position = 0; position < count; ++position)
        vorlax_index_insert(table, vorlax_index_cached_hash(first_hash, stride, position), position);
}

/* Makes room for one more position before entry [count] is inserted (entries 0 .. count - 1 are in
 * the table): rebuilds when growth_left is 0, as the section's rule says. */
static inline void vorlax_index_reserve_one(VxIndexTable* table, uint64_t count, const void* first_hash, size_t stride) {
    uint64_t capacity, wanted;
    if (table->growth_left != 0) return;
    capacity = table->ctrl == NULL ? 0 : vorlax_index_capacity_of_mask(table->bucket_mask);
    wanted = count + 1;
    if (table->ctrl != NULL && wanted <= capacity / 2) {
        vorlax_index_rebuild(table, capacity, count, first_hash, stride);
    } else {
        vorlax_index_rebuild(table, wanted > capacity + 1 ? wanted : capacity + 1, count, first_hash, stride);
    }
}

/* Clears [bucket] (a full one): EMPTY when no probe can have passed it, else DELETED. */
static inline void vorlax_index_erase(VxIndexTable* table, uint64_t bucket) {
    uint64_t before = (bucket - VORLAX_INDEX_GROUP_WIDTH) & table->bucket_mask;
    uint32_t empty_before = vorlax_index_match_byte(table->ctrl + before, VORLAX_CTRL_EMPTY);
    uint32_t empty_after = vorlax_index_match_byte(table->ctrl + bucket, VORLAX_CTRL_EMPTY);
    /* The run of non-EMPTY bytes that ends the window before and the one that starts the window at
     * the bucket: 16 or more together means some 16-byte window over the bucket had no EMPTY. */
    unsigned run_before = empty_before == 0 ? 16 : (unsigned)__builtin_clz(empty_before) - 16;
    unsigned run_after = empty_after == 0 ? 16 : vorlax_index_lowest_bit(empty_after);
    if (run_before + run_after >= VORLAX_INDEX_GROUP_WIDTH) {
        vorlax_index_set_control(table, bucket, VORLAX_CTRL_DELETED);
    } else {
        vorlax_index_set_control(table, bucket, VORLAX_CTRL_EMPTY);
        ++table->growth_left;
    }
    --table->items;
}

/* After entry [removed] left the entries and the ones behind it moved down by one: every stored
 * position above [removed] goes down by one. */
static inline void vorlax_index_close_gap(VxIndexTable* table, uint64_t removed) {
    uint64_t bucket;
    if (table->ctrl == NULL) return;
    for (bucket = 0; bucket <= table->bucket_mask; ++bucket) {
        if (vorlax_index_is_full(table->ctrl[bucket])) {
            uint64_t* slot = vorlax_index_slot(table, bucket);
            if (*slot > removed) --*slot;
        }
    }
}

/* ================================================================================================
 * 7. Dicts and sets
 *
 * The entries are in insertion order; the index holds one position per entry; no two entries
 * hold equal keys; each entry's hash is vorlax_key_hash of its key under the container's k0, k1.
 * Inserting a key that is already there is the caller's business (the host library keeps the
 * first position and takes the later value). Removing an entry moves the later entries down by one,
 * so the order of the others stays; a removed key inserted again goes to the end. The functions
 * below work on the generic form (entries of [entry_size] bytes with the hash at [hash_offset]) and
 * on VxDictBody and VxSetBody. They never release what entries own: that is the caller's.
 * ============================================================================================== */

/* Appends [entry] (whose key no entry holds) and records its position: the entries grow to 4, then
 * double, with realloc; the index makes room as section 6 says. Returns the stored entry. */
static inline void* vorlax_map_append(void** entries, uint64_t* capacity, uint64_t* length, VxIndexTable* index,
                                      size_t entry_size, size_t hash_offset, const void* entry) {
    uint64_t hash;
    char* stored;
    if (*length == *capacity) {
        uint64_t wanted = *capacity == 0 ? 4 : *capacity * 2;
        void* grown;
        if (wanted > SIZE_MAX / entry_size) vorlax_fatal("too many entries");
        grown = *capacity == 0 ? VORLAX_KEYS_ALLOC((size_t)wanted * entry_size)
                               : VORLAX_KEYS_REALLOC(*entries, (size_t)*capacity * entry_size, (size_t)wanted * entry_size);
        if (grown == NULL) vorlax_fatal("out of memory growing a map");
        *entries = grown;
        *capacity = wanted;
    }
    vorlax_index_reserve_one(index, *length, (const char*)*entries + hash_offset, entry_size);
    stored = (char*)*entries + *length * entry_size;
    memcpy(stored, entry, entry_size);
    memcpy(&hash, stored + hash_offset, sizeof hash);
    vorlax_index_insert(index, hash, *length);
    ++*length;
    return stored;
}

/* Takes entry [position] out: its bytes go to [removed] (the caller releases what it owns), the
 * later entries move down by one and the index follows. */
static inline void vorlax_map_remove_at(void* entries, uint64_t* length, VxIndexTable* index, size_t entry_size,
                                        size_t hash_offset, uint64_t position, void* removed) {
    char* at = (char*)entries + position * entry_size;
    uint64_t hash;
    int64_t bucket;
    memcpy(&hash, at + hash_offset, sizeof hash);
    bucket = vorlax_index_bucket_of(index, hash, position);
    if (bucket < 0) vorlax_fatal("a map entry missing from its index");
    vorlax_index_erase(index, (uint64_t)bucket);
    memcpy(removed, at, entry_size);
    memmove(at, at + entry_size, (size_t)(*length - position - 1) * entry_size);
    --*length;
    vorlax_index_close_gap(index, position);
}

/* An empty dict or set body with the key pair (k0, k1); owns no storage. */
static inline void vorlax_dict_init(VxDictBody* dict, uint64_t k0, uint64_t k1) {
    memset(dict, 0, sizeof *dict);
    dict->k0 = k0;
    dict->k1 = k1;
}
static inline void vorlax_set_init(VxSetBody* set, uint64_t k0, uint64_t k1) {
    memset(set, 0, sizeof *set);
    set->k0 = k0;
    set->k1 = k1;
}

/* The position of the entry whose key equals [key] ([hash] is its hash under the dict's pair), or
 * -1. Candidates are compared the looked-up key first. */
static inline int64_t vorlax_dict_find(const VxDictBody* dict, const VxHashKey* key, uint64_t hash) {
    VxIndexProbe probe;
    uint64_t bucket;
    vorlax_index_probe_begin(&probe, &dict->index, hash);
    while (vorlax_index_probe_next(&probe, &dict->index, &bucket)) {
        uint64_t position = *vorlax_index_slot(&dict->index, bucket);
        const VxDictEntry* entry = &dict->entries[position];
        if (entry->hash == hash && vorlax_keys_equal(key, &entry->key)) return (int64_t)position;
    }
    return -1;
}
static inline int64_t vorlax_set_find(const VxSetBody* set, const VxHashKey* key, uint64_t hash) {
    VxIndexProbe probe;
    uint64_t bucket;
    vorlax_index_probe_begin(&probe, &set->index, hash);
    while (vorlax_index_probe_next(&probe, &set->index, &bucket)) {
        uint64_t position = *vorlax_index_slot(&set->index, bucket);
        const VxSetEntry* entry = &set->entries[position];
        if (entry->hash == hash && vorlax_keys_equal(key, &entry->key)) return (int64_t)position;
    }
    return -1;
}

/* Appends key -> value (both taken over) under [hash]; the key must not be in the dict yet. */
static inline VxDictEntry* vorlax_dict_append(VxDictBody* dict, VxHashKey key, uint64_t hash, ValueWord value) {
    VxDictEntry entry;
    entry.key = key;
    entry.hash = hash;
    entry.value = value;
    return (VxDictEntry*)vorlax_map_append((void**)&dict->entries, &dict->capacity, &dict->length, &dict->index,
                                           sizeof(VxDictEntry), offsetof(VxDictEntry, hash), &entry);
}
static inline VxSetEntry* vorlax_set_append(VxSetBody* set, VxHashKey key, uint64_t hash) {
    VxSetEntry entry;
    entry.key = key;
    entry.hash = hash;
    return (VxSetEntry*)vorlax_map_append((void**)&set->entries, &set->capacity, &set->length, &set->index,
                                          sizeof(VxSetEntry), offsetof(VxSetEntry, hash), &entry);
}

/* Takes entry [position] out into *[removed], whose key and value the caller then releases. */
static inline void vorlax_dict_remove_at(VxDictBody* dict, uint64_t position, VxDictEntry* removed) {
    vorlax_map_remove_at(dict->entries, &dict->length, &dict->index, sizeof(VxDictEntry), offsetof(VxDictEntry, hash),
                         position, removed);
}
static inline void vorlax_set_remove_at(VxSetBody* set, uint64_t position, VxSetEntry* removed) {
    vorlax_map_remove_at(set->entries, &set->length, &set->index, sizeof(VxSetEntry), offsetof(VxSetEntry, hash),
                         position, removed);
}

/* Frees the index and the entry storage (not what the entries own) and leaves no entries. */
static inline void vorlax_dict_free_storage(VxDictBody* dict) {
    vorlax_index_free(&dict->index);
    if (dict->capacity != 0) VORLAX_KEYS_FREE(dict->entries, (size_t)dict->capacity * sizeof(VxDictEntry));
    dict->entries = NULL;
    dict->capacity = 0;
    dict->length = 0;
}
static inline void vorlax_set_free_storage(VxSetBody* set) {
    vorlax_index_free(&set->index);
    if (set->capacity != 0) VORLAX_KEYS_FREE(set->entries, (size_t)set->capacity * sizeof(VxSetEntry));
    set->entries = NULL;
    set->capacity = 0;
    set->length = 0;
}

#ifdef __cplusplus
}  /* extern "C" */
}  /* namespace vorlax */
#endif

#endif /* VORLAX_KEYS_H */
